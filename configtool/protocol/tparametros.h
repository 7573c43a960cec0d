#pragma once

#include <QByteArray>

namespace tqv {

// The parameters of one converter as texts: one byte per character (Latin-1 when shown),
// empty until first written. decodificarAnuncio writes them, the configuration window
// edits them and the encoders read them (see record_layout.h for the text forms).
struct Tparametros {
    QByteArray MACAdd;       // 00:1A:2B:3C:4D:5E
    QByteArray SerialNumber; // decimal, 16 bits
    QByteArray Date;         // 07/03/12
    QByteArray HarID;        // board code, 0..10 characters
    QByteArray DHCP;         // 0 disabled, 1 enabled
    QByteArray LocIPAdd;     // 192.168.0.1
    QByteArray LocPor;       // decimal, 16 bits
    QByteArray GatIPAdd;
    QByteArray SubNetMas;
    QByteArray ConTim; // inactivity time-out, minutes
    QByteArray OpeMod; // 0 server, 1 client
    QByteArray RemIPAdd;
    QByteArray RemPor;
    QByteArray SerBauRat;    // 0 = 2400 ... 6 = 115200
    QByteArray SerPar;       // 0 none, 1 even, 2 odd, 3 mark, 4 space
    QByteArray SerDatBit;    // 0 = 8 data bits
    QByteArray SerIntChaDel; // inter-character time, ms
    QByteArray FirVer;       // decimal, 16 bits

    friend bool operator==(const Tparametros &, const Tparametros &) = default;
};

} // namespace tqv
