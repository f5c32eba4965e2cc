#pragma once
// The stored form of the parent's password and of the answer to the
// security question, as the package scripts and the service expect it.

#include <cstddef>
#include <optional>
#include <string>

// SHA-1 of the text's UTF-8 bytes, SHA-1 again of that 20-byte result,
// written as 40 lower-case hexadecimal digits. Bytes that are not valid
// UTF-8 count as '?'. Nothing when no digest can be computed.
std::optional<std::string> CVPasswordDigest(const std::string& text);

// The text with every byte that does not belong to a valid UTF-8 sequence
// replaced by '?'.
std::string CVValidUTF8(const std::string& text);

// The length of the text in UTF-16 code units (characters beyond the basic
// plane count twice), after CVValidUTF8.
size_t CVUTF16Length(const std::string& text);
