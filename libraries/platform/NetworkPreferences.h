#pragma once
// The network preferences: the small set of operations that the proxy
// settings need, over the system's network preferences file in its macOS
// layout:
//
//   /Library/Preferences/SystemConfiguration/preferences.plist
//   <dict>
//     CurrentSet        "/Sets/<set id>"
//     NetworkServices   <service id> -> <dict>  one entry per network service;
//                                      its entities ("Proxies", "IPv4", ...)
//     Sets              <set id> -> <dict>      one entry per network location
//       Network
//         Global/IPv4/ServiceOrder  [<service id>, ...]   the location's services
//         Service/<service id>      <dict> {"__LINK__": "/NetworkServices/<id>"}
//   </dict>
//
// A dictionary that holds only "__LINK__" stands for the node at the
// absolute path it names; every lookup follows such links (a bounded number
// of times, so that a loop is an error rather than a hang).
//
// One preferences session exists per process. MoreSCOpen reads the file (or
// counts one more user of the open session); changes stay in memory until
// the outermost MoreSCClose, which writes the whole document atomically
// (a new file renamed over the old one) when something was set and the
// caller asks to commit. No daemon reads the file on this platform, so
// committing is all that applying takes. The session is held by one thread
// at a time: MoreSCOpen waits while another thread has a session open, so
// whole walks are serialised; the thread that opened must close.
//
// Statuses are 32-bit, 0 for success; the non-zero values are listed below.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/PropertyList.h"

namespace platform {

// The file the session reads and writes.
constexpr const char* kNetworkPreferencesPath =
    "/Library/Preferences/SystemConfiguration/preferences.plist";
// The entity that holds a service's proxy settings.
constexpr const char* kNetworkEntityProxies = "Proxies";

// Statuses (the values the system's own kit reports for the same cases).
constexpr int32_t kNetworkStatusOK = 0;
constexpr int32_t kNetworkStatusParam = -50;         // bad argument
constexpr int32_t kNetworkStatusFailed = 1001;       // damaged content, write failed
constexpr int32_t kNetworkStatusAccess = 1003;       // permission refused
constexpr int32_t kNetworkStatusNoKey = 1004;        // nothing at that path
constexpr int32_t kNetworkStatusNoSession = 3001;    // no session open
constexpr int32_t kNetworkStatusNoConfigFile = 3003; // the preferences file is missing
constexpr int32_t kNetworkStatusMaxLink = 3006;      // links nested too deep (a loop)

// A short symbolic name of a status for log lines ("paramErr", ...);
// "unknown" for values not listed above.
const char* NetworkStatusName(int32_t status);

// The name under which the next session is opened (kept for diagnostics).
void MoreSCSetClient(const std::string& clientName);

// Opens the session, or counts one more user when this thread has it open.
// lock and waitForLock ask for the preferences' exclusive lock, which this
// platform does not provide: lock must be false (else kNetworkStatusParam).
// Fails with kNetworkStatusNoConfigFile when the file is missing,
// kNetworkStatusAccess when it cannot be read, kNetworkStatusFailed when it
// is damaged (not a property list, or its root is not a dictionary).
int32_t MoreSCOpen(bool lock, bool waitForLock);

// Ends one use of the session. The outermost close writes the document when
// commit is true and something was set; a write error is stored in *status
// only when *status is still 0. status may be null.
void MoreSCClose(int32_t* status, bool commit);

// The identifiers of all locations (the keys under "Sets", in file order)
// and the index of the current one among them (-1 when unknown; either out
// pointer may be null). kNetworkStatusNoKey when there is no "Sets"
// dictionary.
int32_t MoreSCCopySetIDs(std::vector<std::string>* setIDs, long* indexOfCurrentSet);

// The identifiers in a location's IPv4 service order (strings only, in
// order). kNetworkStatusNoKey when the location or its order is missing,
// kNetworkStatusFailed when the order is not an array.
int32_t MoreSCCopyServiceIDs(const std::string& setID, std::vector<std::string>* serviceIDs);

// A copy of one entity of one service of a location, read at the service
// that the location's entry links to; the caller may change it freely.
// kNetworkStatusNoKey (and a null *entity) when the service or its entity
// is missing; kNetworkStatusFailed when the entity is not a dictionary.
int32_t MoreSCCopyEntityMutable(const std::string& setID, const std::string& serviceID,
                                const char* entityKey, Plist* entity);

// Stores a copy of entity as the service's entity (through the location's
// link) and marks the session changed. kNetworkStatusNoKey when the service
// is missing, kNetworkStatusParam for a null or non-dictionary entity.
int32_t MoreSCSetEntity(const std::string& setID, const std::string& serviceID,
                        const char* entityKey, plist_t entity);

}  // namespace platform
