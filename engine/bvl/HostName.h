#pragma once
// The canonical text of a host name: the one text that every spelling of
// the same host comes to, so that a list entry and a URL's host give the
// same key however either was written. Browsers contact the host that the
// WHATWG URL standard's host parser yields; this is that parser for the
// hosts the lists hold:
//
//   - "[...]" or a text with ':' is an IPv6 address, written as RFC 5952
//     has it (lower case, no leading zeros, the longest run of two or more
//     zero groups as "::", the first of equal runs). An IPv4-mapped address
//     (::ffff:a.b.c.d) is written as the IPv4 address.
//   - Otherwise escapes are decoded and ASCII letters folded to lower case.
//     A name with bytes beyond ASCII (as written or escaped) is UTF-8 and
//     is written in its ASCII form (UTS 46 mapping, nontransitional, NFC,
//     as the standard's domain-to-ASCII step); a name that has none names
//     no host. A name whose last label is a number (decimal, octal with a
//     leading 0, hex with 0x, after an optional trailing dot) is an IPv4
//     address in any of the forms the standard accepts, written in dotted
//     decimal; one that is no valid address names no host.
//   - Other names lose one trailing dot ("a.com." is "a.com"; "." stays).
//
// What names no host: an empty text, bytes the standard forbids in a host
// (controls, space, # % / : < > ? @ [ \ ] ^ | and DEL, also when escaped),
// a malformed escape or address, and a name over 253 bytes.
//
// Works in the caller's buffer only; only the ASCII form of an
// international name allocates (inside libidn2).

#include <cstddef>
#include <string_view>

namespace bvl {

// The longest host name that can name a real host.
constexpr size_t kMaxHostLength = 253;
// What CanonicalHost answers for a text that names no host.
constexpr ptrdiff_t kNoHost = -1;

// Writes the canonical form of the host text `in` to out (at most cap
// bytes, no terminator) and returns its length, or kNoHost when `in` names
// no host or the form does not fit in cap bytes. out may not overlap in.
ptrdiff_t CanonicalHost(std::string_view in, char* out, size_t cap);

}  // namespace bvl
