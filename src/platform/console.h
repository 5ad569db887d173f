// The process's standard streams: whether one is a terminal, and binary standard output.
//
// Windows: GetStdHandle with GetFileType and GetConsoleMode, and _setmode. POSIX:
// isatty; standard output is always binary.
#pragma once

namespace nq::platform {

enum class StdStream { kOutput, kError };

// True when the stream is an interactive terminal (a console on Windows).
bool IsTerminal(StdStream stream);

// Makes standard output carry bytes unchanged (no "\n" to "\r\n" on Windows).
void SetBinaryOutput();

}  // namespace nq::platform
