#pragma once

#include <QLatin1String>
#include <QtGlobal>

namespace terms {

// Where the programs find the workstation unless WORKSTATION_ADDRESS says
// otherwise, and where the paper workstation listens unless --port does.
inline constexpr quint16 kDefaultPort = 7496;

// The protocol versions openConnection may ask for: 1, the plain line
// protocol; 2, sessions, heartbeats and the features a workstation lists.
inline constexpr int kProtocol1 = 1;
inline constexpr int kProtocol2 = 2;

// The security types a contract names.
inline constexpr QLatin1String kFuture{"FUT"};
inline constexpr QLatin1String kStock{"STK"};

// The exchanges the programs send their contracts to: futures to GLOBEX,
// stocks to INSTINET.
inline constexpr QLatin1String kFuturesExchange{"GLOBEX"};
inline constexpr QLatin1String kStockExchange{"INSTINET"};

} // namespace terms
