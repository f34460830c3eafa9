/*
 * Plays the counterparty inside the test's own process, over a loopback socket. Incoming bytes
 * gather in a buffer, read cuts whole messages from it, answer picks the reply by message type,
 * and send adds the header, sequence number and checksum. The buffer, client name and sequence
 * number are shared by all connections, so it suits one client at a time. It works from Qt
 * signals, so it replies only while the event loop of its thread runs. A message type that answer
 * does not list gets no reply.
 */
#pragma once

// A counterparty written out by hand, for what neither of QuickFIX's
// examples sends: quotes, a refused cancel, a business-level refusal of an
// order. It logs on whoever logs on (and off), and answers
// - each MarketDataRequest for a symbol with a snapshot (bid and ask) then an
//   update (a trade, the bid withdrawn), or, for the symbol "NONE", with a
//   MarketDataRequestReject;
// - a NewOrderSingle with an ExecutionReport saying it is working, or, for a
//   stop, with a BusinessMessageReject naming StopPx (99);
// - an OrderCancelRequest with an OrderCancelReject ("too late to cancel"):
//   the order goes on working.
// It keeps no store: its sessions start at sequence number 1.

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace fixvenue::testing {

class ScriptedPeer {
public:
    ScriptedPeer() {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // Outgoing numbers start again with each connection, so the first reply on it
                // carries 34=1.
                m_seqNum = 1;
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { read(socket); });
            }
        });
        // Port 0 lets the system pick a free port, which port() then reports.
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    // Gives the value of the first field with this tag, or nothing if there is none. The delimiter
    // in the key keeps tag 11 from matching inside 211=, so the message must start with one and
    // end with one, as read makes sure.
    static QByteArray field(const QByteArray& message, const QByteArray& tag) {
        const QByteArray key = '\x01' + tag + '=';
        const qsizetype at = message.indexOf(key);
        if (at < 0)
            return {};
        const qsizetype start = at + key.size();
        return message.mid(start, message.indexOf('\x01', start) - start);
    }

    void read(QTcpSocket* socket) {
        // TCP may split a message or join several, so an unfinished tail stays in the buffer until
        // more bytes come.
        m_buffer += socket->readAll();
        // A message ends with its checksum: "\x01" "10=NNN\x01".
        for (qsizetype end = m_buffer.indexOf("\x01"
                                              "10=");
             end >= 0 && m_buffer.size() >= end + 8; end = m_buffer.indexOf("\x01"
                                                                            "10=")) {
            // The delimiter put in front lets field find the first tag as well. The cut keeps the
            // one before 10=, which closes the last field, and leaves out the checksum, which is
            // not verified.
            const QByteArray message = '\x01' + m_buffer.left(end + 1);
            // The checksum part is 8 bytes: a delimiter, "10=", three digits and a delimiter. The
            // loop waits for all 8 before it cuts.
            m_buffer.remove(0, end + 8);
            answer(socket, message);
        }
    }

    void answer(QTcpSocket* socket, const QByteArray& message) {
        const QByteArray type = field(message, "35");
        // The sender's name becomes the target (56) of the reply, so a client can log on under any
        // name.
        m_client = field(message, "49");
        if (type == "5") {
            send(socket, "5", {});
        } else if (type == "A") {
            // The client's own heartbeat interval is sent back. The literals are split after \x01
            // because a hex escape swallows the hex digits that follow it, here those of 108.
            send(socket, "A",
                 "98=0\x01"
                 "108=" +
                     field(message, "108") + '\x01');
        } else if (type == "D") {
            const QByteArray id = field(message, "11");
            if (field(message, "40") == "3") {
                // The refusal names the order twice, by its sequence number (45) and by its
                // ClOrdID (379).
                send(socket, "j",
                     "45=" + field(message, "34") +
                         "\x01"
                         "372=D\x01"
                         "379=" +
                         id +
                         "\x01"
                         "380=0\x01"
                         "371=99\x01"
                         "58=no stops here\x01");
                return;
            }
            const QByteArray quantity = field(message, "38");
            // The number in 17 is read before send raises it, so it equals the message's own 34:
            // E2 for an order answered right after the logon. The whole quantity is still open
            // (151) and nothing is filled (14=0).
            send(socket, "8",
                 "37=" + id + "\x01" + "11=" + id +
                     "\x01"
                     "17=E" +
                     QByteArray::number(m_seqNum) +
                     "\x01"
                     "20=0\x01"
                     "150=0\x01"
                     "39=0\x01"
                     "55=" +
                     field(message, "55") + "\x01" + "54=" + field(message, "54") + "\x01" +
                     "38=" + quantity + "\x01" + "151=" + quantity +
                     "\x01"
                     "14=0\x01"
                     "6=0\x01");
        } else if (type == "F") {
            // 11 is the cancel's own id and 41 that of the order it was for; the order's id also
            // serves as 37, as in the ExecutionReport.
            send(socket, "9",
                 "37=" + field(message, "41") + "\x01" + "11=" + field(message, "11") + "\x01" +
                     "41=" + field(message, "41") +
                     "\x01"
                     "39=0\x01"
                     "434=1\x01"
                     "58=too late to cancel\x01");
        } else if (type == "V") {
            const QByteArray request = field(message, "262");
            const QByteArray symbol = field(message, "55");
            if (symbol == "NONE") {
                send(socket, "Y",
                     "262=" + request +
                         "\x01"
                         "58=no such symbol\x01");
                return;
            }
            // Two entries (268=2): a bid of 12 at 4999.75 and an ask of 7 at 5000.25. The symbol
            // stands once, ahead of them.
            send(socket, "W",
                 "262=" + request +
                     "\x01"
                     "55=" +
                     symbol +
                     "\x01"
                     "268=2\x01"
                     "269=0\x01"
                     "270=4999.75\x01"
                     "271=12\x01"
                     "269=1\x01"
                     "270=5000.25\x01"
                     "271=7\x01");
            // Here each entry opens with its action (279) and names the symbol itself: first a new
            // trade of 3 at 5000, then the removal of the bid at the price the snapshot gave.
            send(socket, "X",
                 "262=" + request +
                     "\x01"
                     "268=2\x01"
                     "279=0\x01"
                     "269=2\x01"
                     "55=" +
                     symbol +
                     "\x01"
                     "270=5000\x01"
                     "271=3\x01"
                     "279=2\x01"
                     "269=0\x01"
                     "55=" +
                     symbol +
                     "\x01"
                     "270=4999.75\x01"
                     "271=0\x01");
        }
    }

    // The extra fields must each end with a delimiter, or be empty as for a logout, because the
    // checksum field is added straight after them.
    void send(QTcpSocket* socket, const QByteArray& type, const QByteArray& fields) {
        const QByteArray now = QDateTime::currentDateTimeUtc()
                                   .toString(QStringLiteral("yyyyMMdd-HH:mm:ss.zzz"))
                                   .toLatin1();
        const QByteArray body = "35=" + type +
                                "\x01"
                                "49=SCRIPTED\x01"
                                "56=" +
                                m_client +
                                "\x01"
                                "34=" +
                                QByteArray::number(m_seqNum++) +
                                "\x01"
                                "52=" +
                                now + '\x01' + fields;
        // The length in 9 counts the bytes from 35= up to and including the delimiter before 10=,
        // which is exactly the body.
        QByteArray message = "8=FIX.4.2\x01"
                             "9=" +
                             QByteArray::number(body.size()) + '\x01' + body;
        // The checksum is the byte sum modulo 256, padded to three digits: a sum of 2567 gives
        // 007. The cast matters where char is signed, as bytes above 127 would count as negative.
        int sum = 0;
        for (const char c : message)
            sum += static_cast<unsigned char>(c);
        message += "10=" + QByteArray::number(sum % 256).rightJustified(3, '0') + '\x01';
        socket->write(message);
    }

    QTcpServer m_server;
    QByteArray m_buffer;
    QByteArray m_client;
    int m_seqNum = 1;
};

} // namespace fixvenue::testing
