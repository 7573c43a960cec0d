#pragma once

#include "protocol/record_layout.h"

#include <QHostAddress>

namespace tqv {

// Where the configuration tool sends and listens. The program uses the defaults; tests and
// demos inject loopback addresses and free ports.
struct NetworkSettings {
    QHostAddress destination{QHostAddress::Broadcast};
    quint16 devicePort = kDevicePort;
    QHostAddress listenAddress{QHostAddress::AnyIPv4};
    quint16 toolPort = kToolPort;
};

} // namespace tqv
