// A stand-in for a few converters on a test network: answers every discovery request with
// one 65-byte announcement per converter, sent to the requester's address on the tool port,
// and prints every other datagram it gets (configuration records, commands) as hex.
// Written from the wire layout alone, apart from the tool's own codec.
//
//   tqv_test_converter [--count N] [--listen-port P] [--reply-port P] [--bind ADDRESS]
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QTextStream>
#include <QUdpSocket>

namespace tqv {

namespace {

QByteArray announcement(int n)
{
    QByteArray r(65, '\0');
    auto put = [&r](int at, std::initializer_list<int> bytes) {
        for (int b : bytes)
            r[at++] = char(b);
    };
    auto word = [&r](int at, int v) {
        r[at] = char(v & 0xFF);
        r[at + 1] = char((v >> 8) & 0xFF);
    };
    r.replace(0, 5, "TQ-VL");
    put(5, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x10 + n}); // MAC address
    word(11, 12000 + n);                              // serial number
    put(13, {7, 3, 12});                              // manufacturing date
    r.replace(16, 6, "TQV-E1");                       // board code
    word(26, 1005);                                   // firmware version
    put(28, {n % 2});                                 // DHCP
    put(29, {192, 168, 0, 100 + n});                  // local address
    word(35, 2000 + n);                               // local port
    put(37, {192, 168, 0, 1});                        // gateway
    put(43, {255, 255, 255, 0});                      // subnet mask
    put(49, {5});                                     // inactivity time-out
    put(50, {n % 2});                                 // mode: server, client, ...
    put(51, {192, 168, 0, 10});                       // remote address
    word(57, 2051);                                   // remote port
    put(59, {n % 7, 0, 0, 10}); // baud code, parity, data bits, inter-character time
    return r;
}

} // namespace

int run(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption count({"c", "count"}, "Converters to play.", "n", "3");
    const QCommandLineOption listenPort("listen-port", "Device port.", "port", "49400");
    const QCommandLineOption replyPort("reply-port", "Tool port.", "port", "49401");
    const QCommandLineOption bind("bind", "Address to listen on.", "address", "0.0.0.0");
    parser.addOptions({count, listenPort, replyPort, bind});
    parser.process(app);

    QTextStream out(stdout);
    QUdpSocket socket;
    if (!socket.bind(QHostAddress(parser.value(bind)), quint16(parser.value(listenPort).toUInt()),
                     QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        out << "cannot listen: " << socket.errorString() << Qt::endl;
        return 1;
    }
    const int converters = qBound(0, parser.value(count).toInt(), 200);
    const quint16 reply = quint16(parser.value(replyPort).toUInt());
    QObject::connect(&socket, &QUdpSocket::readyRead, [&] {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram d = socket.receiveDatagram();
            if (d.data() == "TQ-VL") {
                for (int n = 1; n <= converters; ++n)
                    socket.writeDatagram(announcement(n), d.senderAddress(), reply);
                out << "request from " << d.senderAddress().toString() << ", " << converters
                    << " answers" << Qt::endl;
            } else {
                out << "got " << d.data().size() << " bytes: " << d.data().toHex(' ') << Qt::endl;
            }
        }
    });
    out << "listening on port " << socket.localPort() << Qt::endl;
    return app.exec();
}

} // namespace tqv

int main(int argc, char *argv[])
{
    return tqv::run(argc, argv);
}
