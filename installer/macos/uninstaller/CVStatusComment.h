#pragma once
// A sentence for a 32-bit status of the network preferences, for log lines.

#include <cstdint>
#include <string>

std::string CVStatusComment(int32_t status);
