#include "core/discovery_cycle.h"

namespace tqv {

DiscoveryCycle::DiscoveryCycle(CycleTimer &step, CycleTimer &close, CycleTimer &request,
                               Actions &actions)
    : m_step(step), m_close(close), m_request(request), m_actions(actions)
{
    m_step.setEnabled(false);
    m_step.setInterval(StepInterval);
    m_close.setEnabled(false);
    m_close.setInterval(CloseInterval);
    m_request.setEnabled(false);
    m_request.setInterval(RequestInterval);
}

void DiscoveryCycle::start()
{
    m_actions.clearDevices();
    m_bar = 0;
    m_actions.setBarPosition(m_bar);
    m_step.setInterval(StepInterval);
    m_step.setEnabled(true);
    m_request.setEnabled(true);
}

void DiscoveryCycle::stepTick()
{
    m_step.setEnabled(false);
    m_step.setInterval(StepIntervalSlow);
    m_actions.showWaitDialog();
    if (m_bar < BarMax)
        ++m_bar;
    m_actions.setBarPosition(m_bar);
    if (m_bar == BarMax)
        m_close.setEnabled(true);
    else
        m_step.setEnabled(true);
}

void DiscoveryCycle::closeTick()
{
    m_close.setEnabled(false);
    m_actions.closeWaitDialog();
}

void DiscoveryCycle::requestTick()
{
    m_request.setEnabled(false);
    m_step.setEnabled(true);
    m_actions.sendRequest();
}

} // namespace tqv
