#include "pane_model.h"

PaneModel::PaneModel(QObject *parent) : QObject(parent) {}

void PaneModel::append(QByteArrayView data)
{
    if (data.isEmpty())
        return;
    const qsizetype from = m_bytes.size();
    m_bytes.append(data);
    emit appended(from);
    emit changed();
}

void PaneModel::clear()
{
    // Drop the storage too: a pane that held a flood should not keep its memory after "Clear".
    m_bytes = QByteArray();
    emit reset();
    emit changed();
}

void PaneModel::setBytes(const QByteArray &data)
{
    m_bytes = data;
    emit reset();
    emit changed();
}

void PaneModel::replace(qsizetype pos, qsizetype len, QByteArrayView with)
{
    pos = qBound<qsizetype>(0, pos, m_bytes.size());
    len = qBound<qsizetype>(0, len, m_bytes.size() - pos);
    if (len == 0 && with.isEmpty())
        return;
    m_bytes.replace(pos, len, with);
    emit edited(pos, len, with.size());
    emit changed();
}
