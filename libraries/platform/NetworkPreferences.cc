/*
 * Gives one thread at a time a session on the network preferences file, held in memory as a
 * property list. Open loads the document, the copy and set calls work on it, and the outermost
 * close writes it back if asked to and if something changed. Each of those calls first checks that
 * its thread owns the session. Paths into the document go through a resolver that follows link
 * dictionaries, so an entry may be stored elsewhere in the tree.
 */
#include "platform/NetworkPreferences.h"

#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {
namespace {

constexpr const char* kLinkKey = "__LINK__";
// A link may lead to another link; more than this many hops is a loop.
constexpr int kMaxLinkHops = 8;

// The process-wide session. The thread that opened it owns it until the
// outermost close; others wait in MoreSCOpen. Only the owner touches the
// document, so the mutex guards just the ownership fields.
struct Session {
  std::mutex mutex;
  std::condition_variable released;
  std::thread::id owner;
  // Nesting depth of the owner's opens; 0 means the session is free and owner has no meaning.
  int openCount = 0;
  std::string client;
  Plist document;
  mode_t mode = 0644;
  bool changed = false;
};

Session& TheSession() {
  static Session* session = new Session;  // never destroyed: used until exit
  return *session;
}

// The document, when the calling thread holds the session.
plist_t OwnDocument() {
  // The pointer is borrowed from the session. It stays valid after the lock is released because
  // only the owning thread can close the session, so a caller must not keep it past its own
  // outermost close.
  Session& s = TheSession();
  std::lock_guard<std::mutex> guard(s.mutex);
  if (s.openCount == 0 || s.owner != std::this_thread::get_id()) return nullptr;
  return s.document.get();
}

// Empty components vanish: "/Sets//0/" gives "Sets" and "0". An empty path or "/" gives no
// components, which Resolve takes as the root itself.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Declared ahead because Resolve and FollowLinks call each other.
int32_t Resolve(plist_t root, const std::vector<std::string>& parts, int hops, plist_t* out);

// Follows node while it is a link dictionary.
int32_t FollowLinks(plist_t root, plist_t node, int hops, plist_t* out) {
  // Resolve follows links at the end of its path too, so the node it returns is no longer a link.
  while (IsDict(node)) {
    plist_t link = DictItem(node, kLinkKey);
    if (!link) break;
    auto target = StringValue(link);
    if (!target) return kNetworkStatusFailed;
    // The count is passed down through the recursion, which is what ends a loop: a link to itself
    // is resolved 8 times and the ninth hop returns kNetworkStatusMaxLink.
    if (++hops > kMaxLinkHops) return kNetworkStatusMaxLink;
    int32_t status = Resolve(root, SplitPath(*target), hops, &node);
    if (status != kNetworkStatusOK) return status;
  }
  *out = node;
  return kNetworkStatusOK;
}

// The node at the path given as components, following links at every step.
int32_t Resolve(plist_t root, const std::vector<std::string>& parts, int hops, plist_t* out) {
  plist_t node = root;
  for (const std::string& part : parts) {
    // A link can stand in the middle of a path, so it is followed before the next component is
    // looked up in it.
    int32_t status = FollowLinks(root, node, hops, &node);
    if (status != kNetworkStatusOK) return status;
    if (!IsDict(node)) return kNetworkStatusNoKey;
    node = DictItem(node, part.c_str());
    if (!node) return kNetworkStatusNoKey;
  }
  return FollowLinks(root, node, hops, out);
}

// On success the service is a dictionary inside the session's document, not a copy. If the set's
// entry is a link, this is the link's target, so a change made to it is seen through every link to
// the same place.
int32_t ResolveService(plist_t document, const std::string& setID, const std::string& serviceID,
                       plist_t* service) {
  int32_t status = Resolve(document, {"Sets", setID, "Network", "Service", serviceID}, 0, service);
  if (status == kNetworkStatusOK && !IsDict(*service)) status = kNetworkStatusFailed;
  return status;
}

}  // namespace

const char* NetworkStatusName(int32_t status) {
  switch (status) {
    case kNetworkStatusOK: return "noErr";
    case kNetworkStatusParam: return "paramErr";
    case kNetworkStatusFailed: return "failed";
    case kNetworkStatusAccess: return "accessError";
    case kNetworkStatusNoKey: return "noKey";
    case kNetworkStatusNoSession: return "noPrefsSession";
    case kNetworkStatusNoConfigFile: return "noConfigFile";
    case kNetworkStatusMaxLink: return "maxLink";
    default: return "unknown";
  }
}

void MoreSCSetClient(const std::string& clientName) {
  Session& s = TheSession();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.client = clientName;
}

// Only unlocked sessions are offered: asking for the lock is a parameter error. A nested open by
// the owner just raises the count and keeps the document as it is, with its unsaved changes.
// Another thread's open waits, whatever waitForLock says. Nothing in the session is set until the
// file has passed all checks, so a failed open leaves it free and must not be paired with a close.
int32_t MoreSCOpen(bool lock, bool /*waitForLock*/) {
  if (lock) return kNetworkStatusParam;
  Session& s = TheSession();
  std::unique_lock<std::mutex> guard(s.mutex);
  const std::thread::id self = std::this_thread::get_id();
  if (s.openCount > 0 && s.owner == self) {
    s.openCount++;
    return kNetworkStatusOK;
  }
  s.released.wait(guard, [&] { return s.openCount == 0; });

  struct stat st;
  if (stat(kNetworkPreferencesPath, &st) != 0) {
    // ENOTDIR means that a parent of the path is not a folder, so the file is just as absent as
    // with ENOENT.
    return errno == ENOENT || errno == ENOTDIR ? kNetworkStatusNoConfigFile : kNetworkStatusAccess;
  }
  std::string error;
  Plist document = ReadPlistFile(kNetworkPreferencesPath, &error);
  if (!document) {
    // Tests for a prefix: this depends on the wording of ReadPlistFile's message, and the two must
    // change together.
    if (error.rfind("cannot open", 0) == 0) return kNetworkStatusAccess;
    return kNetworkStatusFailed;
  }
  if (!IsDict(document.get())) return kNetworkStatusFailed;
  s.document = std::move(document);
  // The permission bits are remembered so that the rewritten file gets the same ones.
  s.mode = st.st_mode & 07777;
  s.changed = false;
  s.owner = self;
  s.openCount = 1;
  return kNetworkStatusOK;
}

// A status that already holds an error is left alone, so callers can pass their running result
// through and keep the first failure. The commit flag counts only in the outermost close: with two
// opens, an inner close with commit true writes nothing, and an outer one with false discards the
// changes.
void MoreSCClose(int32_t* status, bool commit) {
  Session& s = TheSession();
  std::unique_lock<std::mutex> guard(s.mutex);
  if (s.openCount == 0 || s.owner != std::this_thread::get_id()) {
    if (status && *status == kNetworkStatusOK) *status = kNetworkStatusNoSession;
    return;
  }
  if (--s.openCount > 0) return;
  int32_t result = kNetworkStatusOK;
  if (commit && s.changed) {
    std::string error;
    if (!WritePlistFileAtomically(kNetworkPreferencesPath, s.document.get(), s.mode, &error)) {
      result = errno == EACCES || errno == EPERM || errno == EROFS ? kNetworkStatusAccess
                                                                    : kNetworkStatusFailed;
    }
  }
  if (status && *status == kNetworkStatusOK) *status = result;
  s.document.reset();
  s.changed = false;
  s.owner = std::thread::id();
  // Unlocked first, so that the woken thread does not run straight into a mutex still held here.
  guard.unlock();
  s.released.notify_one();
}

// Either output may be null. The index refers to the order of the returned ids and stays -1 when
// CurrentSet is missing or names no set here.
int32_t MoreSCCopySetIDs(std::vector<std::string>* setIDs, long* indexOfCurrentSet) {
  plist_t document = OwnDocument();
  if (!document) return kNetworkStatusNoSession;
  if (setIDs) setIDs->clear();
  if (indexOfCurrentSet) *indexOfCurrentSet = -1;
  plist_t sets = DictItem(document, "Sets");
  if (!IsDict(sets)) return kNetworkStatusNoKey;
  auto current = DictString(document, "CurrentSet");
  std::vector<std::string> ids;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(sets, &iter);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(sets, iter, &key, &value);
    if (!key) break;
    // CurrentSet holds a path, so "/Sets/0" matches the key "0". The key is not yet in ids, so the
    // size is its index.
    if (current && *current == std::string("/Sets/") + key && indexOfCurrentSet) {
      *indexOfCurrentSet = static_cast<long>(ids.size());
    }
    ids.emplace_back(key);
    // libplist allocates each key for the caller, and the iterator as well; the value still
    // belongs to the dictionary.
    free(key);
  }
  free(iter);
  if (setIDs) *setIDs = std::move(ids);
  return kNetworkStatusOK;
}

// The ids come from the ServiceOrder array, so they keep its order, and items that are not strings
// are skipped. The output is cleared first and stays empty on a later error.
int32_t MoreSCCopyServiceIDs(const std::string& setID, std::vector<std::string>* serviceIDs) {
  plist_t document = OwnDocument();
  if (!document) return kNetworkStatusNoSession;
  if (serviceIDs) serviceIDs->clear();
  plist_t order = nullptr;
  int32_t status = Resolve(document, {"Sets", setID, "Network", "Global", "IPv4", "ServiceOrder"},
                           0, &order);
  if (status != kNetworkStatusOK) return status;
  if (!IsArray(order)) return kNetworkStatusFailed;
  if (serviceIDs) {
    for (uint32_t i = 0; i < plist_array_get_size(order); i++) {
      if (auto id = StringValue(plist_array_get_item(order, i))) serviceIDs->push_back(*id);
    }
  }
  return kNetworkStatusOK;
}

int32_t MoreSCCopyEntityMutable(const std::string& setID, const std::string& serviceID,
                                const char* entityKey, Plist* entity) {
  if (!entity || !entityKey) return kNetworkStatusParam;
  entity->reset();
  plist_t document = OwnDocument();
  if (!document) return kNetworkStatusNoSession;
  plist_t service = nullptr;
  int32_t status = ResolveService(document, setID, serviceID, &service);
  if (status != kNetworkStatusOK) return status;
  plist_t node = nullptr;
  // The entity may itself be a link. A missing key passes through as a null node and is reported
  // below as kNetworkStatusNoKey.
  status = FollowLinks(document, DictItem(service, entityKey), 0, &node);
  if (status != kNetworkStatusOK) return status;
  if (!node) return kNetworkStatusNoKey;
  if (!IsDict(node)) return kNetworkStatusFailed;
  *entity = CopyPlist(node);
  return kNetworkStatusOK;
}

int32_t MoreSCSetEntity(const std::string& setID, const std::string& serviceID,
                        const char* entityKey, plist_t entity) {
  if (!entityKey || !IsDict(entity)) return kNetworkStatusParam;
  plist_t document = OwnDocument();
  if (!document) return kNetworkStatusNoSession;
  plist_t service = nullptr;
  int32_t status = ResolveService(document, setID, serviceID, &service);
  if (status != kNetworkStatusOK) return status;
  // Stored under the key in the service itself: a link found there is replaced, not followed. The
  // caller keeps its own entity, and the file is untouched until a committing close.
  DictSet(service, entityKey, CopyPlist(entity));
  TheSession().changed = true;  // only the owner reaches this line
  return kNetworkStatusOK;
}

}  // namespace platform
