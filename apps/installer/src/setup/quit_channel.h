// The desktop application's quit channel: a loopback TCP port that the running application
// writes into "link.port" in its Application Support folder and on which it accepts a request
// to quit.
#pragma once

#include "common/settings.h"

namespace vorly_installer {

inline constexpr int QUIT_CONNECT_TIMEOUT_MS = 500;
// The whole exchange once connected: the quit message out and the reply line in.
inline constexpr int QUIT_EXCHANGE_TIMEOUT_SECS = 2;
// The longest reply line taken, its line feed included.
inline constexpr int QUIT_READ_BUFFER = 8192;
inline constexpr char QUIT_MESSAGE[] = "vorly-quit-v1\n";
// The longest port file read; a port with white space around it takes a few bytes.
inline constexpr int QUIT_PORT_FILE_MAX = 4096;

// Asks a running copy to quit: reads the port from "link.port" in
// HOME/Library/Application Support/<desktop bundle id>, then in its "test-build" subfolder,
// connects to 127.0.0.1 on it, sends QUIT_MESSAGE and takes a first reply line of "ok" (white
// space around it allowed) as yes. True when a folder's copy said yes; the second folder is not
// tried after the first said yes. Every failure (no usable home folder; no port file, one that
// is not a regular file or is larger than QUIT_PORT_FILE_MAX bytes, or a bad port; no connection
// within QUIT_CONNECT_TIMEOUT_MS; a failed write; no whole reply line within
// QUIT_EXCHANGE_TIMEOUT_SECS of the connection, or none within QUIT_READ_BUFFER bytes; any other
// reply) counts as no. Blocks the calling thread, at most about 2 x (QUIT_CONNECT_TIMEOUT_MS +
// QUIT_EXCHANGE_TIMEOUT_SECS).
bool request_quit(const Settings& config);

} // namespace vorly_installer
