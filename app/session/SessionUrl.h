// The session server's address from NSM_URL, "osc.udp://HOST:PORT/". The
// server must be on this machine: HOST has to name a loopback address.
#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>

// The server's address; null, with `why` saying so in a few words, when the
// text is not such a URL or its host is not a loopback address.
std::optional<sockaddr_in> ParseSessionUrl(const std::string& url, std::string& why);
