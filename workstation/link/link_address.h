#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace workstation {

// Where the link connects.
struct LinkAddress {
    QString host; // a name, an IPv4 address or an IPv6 address (no brackets)
    quint16 port = 0;
};

// An address read from text, or the sentence that says why it is none.
struct ParsedAddress {
    std::optional<LinkAddress> address;
    QString problem; // set when address is empty
};

// "host:port" as a user writes it (WORKSTATION_ADDRESS): a host name or IPv4
// address, or an IPv6 address in brackets ("[::1]:7496"). An IPv6 address
// without brackets is refused: "::1:7496" could be a port after ::1 or the
// last group of ::1:7496, and guessing would connect somewhere the user did
// not mean. Spaces around the whole are dropped; any inside are refused.
ParsedAddress parseAddress(const QString& text);

// The sentence for a port outside 1 to 65535, empty for a good one.
QString portProblem(qint64 port);

// The port the program passed, with host "" meaning 127.0.0.1.
ParsedAddress programAddress(const QString& host, qint64 port);

} // namespace workstation
