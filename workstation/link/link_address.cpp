/*
 * Turns a typed host:port, or a host and port the program passes, into a LinkAddress or a sentence
 * saying why it is none. parseAddress splits the text, checks the host first and the port last,
 * and both ways in end at the same range check, portProblem. Host names are checked for their
 * characters only; nothing is resolved here.
 */
#include "workstation/link/link_address.h"

#include "terms/wire.h"

#include <QHostAddress>
#include <algorithm>

namespace workstation {

namespace {

constexpr qint64 kHighestPort = 65535;

// One arg() fills both %1 places, so the two examples show the same port. The text is built on the
// first call and shared afterwards.
const QString& expected() {
    static const QString text =
        QStringLiteral("write host:port, as 127.0.0.1:%1 or [::1]:%1").arg(terms::kDefaultPort);
    return text;
}

ParsedAddress problem(const QString& sentence) {
    return ParsedAddress{std::nullopt, sentence};
}

// A host name as DNS has them, or an IPv4 address: letters, digits, '-', '_', '.'.
bool plainHost(const QString& host) {
    // all_of is true for an empty text, so the caller has to refuse an empty host before asking.
    return std::all_of(host.begin(), host.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'-' || c == u'_' || c == u'.';
    });
}

// The port's text: digits only (no sign, no space), then within range.
QString portTextProblem(const QString& text) {
    if (text.isEmpty())
        return QStringLiteral("no port after the colon: %1").arg(expected());
    // The minus is set aside so that "-5" is reported as a number out of range, while "-" and "-x"
    // fail the digit check and are quoted as text.
    const bool negative = text.startsWith(u'-');
    const QString digits = negative ? text.mid(1) : text;
    const bool allDigits =
        !digits.isEmpty() &&
        std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!allDigits)
        return QStringLiteral("\"%1\" is not a port: a port is a number from 1 to 65535").arg(text);
    if (negative)
        return QStringLiteral("%1 is not a port: a port is a number from 1 to 65535").arg(text);
    // Digits alone can still overflow: 99999999999999999999 does not fit 64 bits, so there is no
    // value to hand to portProblem and the text itself is shown.
    bool fits = false;
    const qint64 value = digits.toLongLong(&fits);
    if (!fits)
        return QStringLiteral("%1 is not a port: a port is a number from 1 to 65535").arg(text);
    return portProblem(value);
}

} // namespace

// The port comes in as qint64 so that it is judged before any narrowing: 65537 cut to 16 bits
// would be 1 and pass.
QString portProblem(qint64 port) {
    if (port >= 1 && port <= kHighestPort)
        return {};
    return QStringLiteral("%1 is not a port: a port is a number from 1 to 65535").arg(port);
}

ParsedAddress parseAddress(const QString& given) {
    const QString text = given.trimmed();
    if (text.isEmpty())
        return problem(QStringLiteral("the address is empty: %1").arg(expected()));
    QString host;
    QString portText;
    if (text.startsWith(u'[')) {
        // For "[::1]:7496" close is 4, so the host is the 3 characters from 1, "::1", and the rest
        // is ":7496".
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return problem(QStringLiteral("\"%1\" opens a bracket it does not close: %2")
                               .arg(text, expected()));
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (rest.isEmpty())
            return problem(QStringLiteral("no port after [%1]: %2").arg(host, expected()));
        if (!rest.startsWith(u':'))
            return problem(
                QStringLiteral("\"%1\" after [%2] is not :port: %3").arg(rest, host, expected()));
        portText = rest.mid(1);
        const QHostAddress ip(host);
        if (host.isEmpty() || ip.protocol() != QAbstractSocket::IPv6Protocol ||
            !ip.scopeId().isEmpty())
            return problem(QStringLiteral("\"%1\" in brackets is not an IPv6 address").arg(host));
    } else {
        // Splitting at the last colon leaves any others in the host, which is how a bare IPv6
        // address is noticed: "::1:7496" gives the host "::1". That test stands before plainHost,
        // which would refuse the colon with a less helpful sentence.
        const qsizetype colon = text.lastIndexOf(u':');
        if (colon < 0)
            return problem(QStringLiteral("no port in \"%1\": %2").arg(text, expected()));
        host = text.left(colon);
        portText = text.mid(colon + 1);
        if (host.contains(u':'))
            return problem(QStringLiteral("\"%1\" is an IPv6 address without brackets: write it "
                                          "as [address]:port, as [::1]:%2")
                               .arg(text, QString::number(terms::kDefaultPort)));
        if (host.isEmpty())
            return problem(QStringLiteral("no host before :%1: %2").arg(portText, expected()));
        if (!plainHost(host))
            return problem(QStringLiteral("\"%1\" is not a host name").arg(host));
    }
    if (const QString bad = portTextProblem(portText); !bad.isEmpty())
        return problem(bad);
    // The narrowing loses nothing, since portTextProblem has already held the text to digits from
    // 1 to 65535.
    return ParsedAddress{LinkAddress{host, static_cast<quint16>(portText.toUInt())}, {}};
}

ParsedAddress programAddress(const QString& host, qint64 port) {
    if (const QString bad = portProblem(port); !bad.isEmpty())
        return problem(bad);
    return ParsedAddress{LinkAddress{host.isEmpty() ? QStringLiteral("127.0.0.1") : host,
                                     static_cast<quint16>(port)},
                         {}};
}

} // namespace workstation
