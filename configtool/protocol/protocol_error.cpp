#include "protocol/protocol_error.h"

#include <cstring>

namespace tqv {

ProtocolError::ProtocolError(int code, const QString &api, const QString &text)
    : std::runtime_error(
          compose(code, code != 0 ? QString::fromLocal8Bit(strerror(code)) : QString(), text)
              .toUtf8()
              .toStdString()),
      m_code(code), m_api(api),
      m_systemText(code != 0 ? QString::fromLocal8Bit(strerror(code)) : QString()), m_text(text)
{
}

// The one place where the box's text is made from the fields.
QString ProtocolError::compose(int code, const QString &systemText, const QString &text)
{
    if (!text.isEmpty() || code == 0)
        return text;
    return QStringLiteral("Socket Error # %1\n%2").arg(QString::number(code), systemText);
}

} // namespace tqv
