#pragma once
// What a station's port process (keyreg --register … --port NAME with the hidden
// --station-child) prints on its standard output: one line per event, its first character a
// tag, so the station counts without reading the words. A module's line carries, after its
// tag, the text the one-port registration prints; the station prints that text as it is.

namespace station {

constexpr char kReady = '.';       // the table was read and the port is served; no text
constexpr char kRunStarted = '*';  // a registration began; no text
constexpr char kSucceeded = '+';   // a module's line: registered
constexpr char kFailed = '-';      // a module's line: any other outcome

constexpr const char* kChildOption = "station-child";

}  // namespace station
