#include "ListSource.h"

#include <cstring>
#include <ctime>

#include "Commands.h"
#include "bvl/Writer.h"

namespace bvltool {
namespace {

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::string KeyString(const uint8_t key[10]) { return std::string(reinterpret_cast<const char*>(key), 10); }

// Both places of two entries for one thing, in a reason (quoted as a whole
// when shown).
std::string Lines(const Origin& a, const Origin& b) {
  if (a.file == b.file) return *a.file + ": lines " + std::to_string(a.line) + " and " + std::to_string(b.line);
  return *a.file + ":" + std::to_string(a.line) + " and " + *b.file + ":" + std::to_string(b.line);
}

// Whether the check ever reads a URL's host "www.NAME" as this record's www
// form: never for an address, nor for a single label ("www.intranet" keeps
// its "www.", having no '.' after it).
bool HasWWWForm(const SourceRecord& r) {
  return !r.address && (r.name.find('.') != std::string::npos || r.name.compare(0, 4, "key:") == 0);
}

}  // namespace

std::string Origin::Text() const { return Quote(file ? *file : "-") + ":" + std::to_string(line); }

const std::string* ListSource::File(const std::string& name) {
  files_.push_back(name);
  return &files_.back();
}

void ListSource::Refuse(const Origin& origin, const std::string& why) {
  ++problems_;
  if (lenient_)
    fprintf(report_, "bvltool: warning: %s: %s (line skipped)\n", origin.Text().c_str(), Quote(why).c_str());
  else
    fprintf(report_, "bvltool: %s: %s\n", origin.Text().c_str(), Quote(why).c_str());
}

void ListSource::Warn(const Origin& origin, const std::string& why) {
  fprintf(report_, "bvltool: warning: %s: %s\n", origin.Text().c_str(), Quote(why).c_str());
}

const SourceRecord* ListSource::Find(const uint8_t key[10]) const {
  auto it = byKey_.find(KeyString(key));
  return it == byKey_.end() ? nullptr : &records_[it->second];
}

bool ListSource::Host(const Origin& origin, const std::string& written, EntryHost& host) {
  std::string why;
  if (written.compare(0, 4, "key:") == 0) {
    host = EntryHost();
    host.text = written;
    return true;
  }
  if (CanonicalEntryHost(written, host, why)) return true;
  Refuse(origin, why + ": domain " + written);
  return false;
}

SourceRecord* ListSource::Record(const Origin& origin, const std::string& text, bool address) {
  uint8_t key[10];
  if (!KeyOf(text, key)) {
    Refuse(origin, "bad key " + text);
    return nullptr;
  }
  auto [it, added] = byKey_.emplace(KeyString(key), records_.size());
  if (!added) return &records_[it->second];
  records_.emplace_back();
  SourceRecord& r = records_.back();
  memcpy(r.key, key, 10);
  r.name = text;
  r.address = address;
  return &r;
}

SourceRecord* ListSource::AddDomain(const Origin& origin, const std::string& written, const PartOptions& options,
                                    bool* wwwForm) {
  EntryHost host;
  if (!Host(origin, written, host)) return nullptr;
  if (wwwForm) *wwwForm = host.www;
  // The check never takes a last label alone as a parent domain: "com"
  // covers no subdomain, whatever the entry says.
  auto coversSubdomains = [](const bvl::BvlFlags& f) { return f.HasCategory() && !(f.subdomain & 1); };
  if (!host.address && host.text.find('.') == std::string::npos && host.text.compare(0, 4, "key:") != 0 &&
      (coversSubdomains(options.first) || coversSubdomains(options.second)))
    return Refuse(origin, "a single label, which the check never takes as a parent domain, so no subdomain of it "
                          "matches (nosub and https-nosub list the host alone): domain " + written),
           nullptr;
  SourceRecord* r = Record(origin, host.text, host.address);
  if (!r) return nullptr;
  if (!host.www) {
    if (r->domainLine.Given())
      return Refuse(origin, "two entries for " + r->name + ": " + Lines(r->domainLine, origin)), nullptr;
    r->domainLine = origin;
    r->first = options.first;
    r->second = options.second;
    return r;
  }
  // "www.NAME": the check reads that host as NAME's www part. An https URL
  // of a www part has no http fallback, so https takes the http category
  // unless the entry gives its own, as it does for any other domain entry.
  if (r->wwwLine.Given())
    return Refuse(origin, "two entries for www." + r->name + ": " + Lines(r->wwwLine, origin)), nullptr;
  r->wwwLine = origin;
  r->wwwFirst = options.first;
  r->wwwSecond = options.second;
  if (!options.second.HasCategory()) r->wwwSecond.category = options.first.category;
  // The hosts below www.NAME find it as their parent domain under its full name.
  if (!(options.first.subdomain && options.second.subdomain)) {
    SourceRecord* below = Record(origin, "www." + host.text, false);
    if (below && !below->domainLine.Given()) {
      below->domainLine = origin;
      below->first = options.first;
      below->second = options.second;
    }
  }
  return r;
}

SourceRecord* ListSource::RecordForPaths(const Origin& origin, const std::string& written, bool* wwwForm) {
  EntryHost host;
  if (!Host(origin, written, host)) return nullptr;
  if (wwwForm) *wwwForm = host.www;
  return Record(origin, host.text, host.address);
}

bool ListSource::SetWWW(SourceRecord& record, const Origin& origin, const PartOptions& options) {
  if (record.address) return Refuse(origin, "www part of an address (the www rule never applies to one)"), false;
  if (!HasWWWForm(record))
    return Refuse(origin, "www part of a single label (the check reads www." + record.name +
                              " as a host of its own: write domain www." + record.name + ")"),
           false;
  if (record.wwwLine.Given())
    return Refuse(origin, "two entries for www." + record.name + ": " + Lines(record.wwwLine, origin)), false;
  record.wwwLine = origin;
  record.wwwFirst = options.first;
  record.wwwSecond = options.second;
  return true;
}

bool ListSource::AddPath(SourceRecord& record, const Origin& origin, PathKind kind, const std::string& written,
                         bvl::BvlPath::Flags flags) {
  std::string text, why;
  if ((flags.www & 1) && !HasWWWForm(record))
    return Refuse(origin, "a www path of " + record.name + ", whose www form the check never reads (www." +
                              record.name + " is a host of its own)"),
           false;
  if (written.compare(0, 4, "key:") == 0) {
    text = written;
  } else if (!CanonicalEntryPath(kind, written, text, why)) {
    return Refuse(origin, why + ": path " + written), false;
  }
  // Both parts together never hold more; this bounds the search for a
  // duplicate below. Finish() counts each part exactly.
  if (record.paths.size() >= 2 * size_t(bvl::Writer::kMaxPaths))
    return Refuse(origin, "more than " + std::to_string(2 * bvl::Writer::kMaxPaths) + " paths for " + record.name +
                              " (the most its two parts hold)"),
           false;
  SourcePath p;
  if (!KeyOf(text, p.key)) return Refuse(origin, "bad key " + written), false;
  for (const SourcePath& other : record.paths) {
    if (other.flags.www == flags.www && !memcmp(other.key, p.key, 10))
      return Refuse(origin, "two entries for path " + text + " of " + record.name + ": " + Lines(other.origin, origin)),
             false;
  }
  if (kind == PathKind::kPlain && (flags.subPaths & 1) && text.size() < 2 && text.compare(0, 4, "key:") != 0)
    Warn(origin, "path " + text + ": a one-byte path covers no paths below it (the check walks back to 2 bytes)");
  p.flags = flags;
  p.text = text;
  p.origin = origin;
  record.paths.push_back(p);
  ++pathCount_;
  return true;
}

void ListSource::Finish() {
  // A part holds at most kMaxPaths paths; the lines past that are refused.
  for (SourceRecord& r : records_) {
    const bool hasWWW = r.wwwFirst.HasCategory() || r.wwwSecond.HasCategory();
    size_t counts[2] = {0, 0};
    std::vector<SourcePath> kept;
    for (const SourcePath& p : r.paths) {
      const int part = hasWWW && (p.flags.www & 1) ? 1 : 0;
      if (++counts[part] > bvl::Writer::kMaxPaths) {
        Refuse(p.origin, "more than " + std::to_string(bvl::Writer::kMaxPaths) + " paths for " +
                             (part ? "www." : "") + r.name + " (the most a part holds)");
        --pathCount_;
        continue;
      }
      kept.push_back(p);
    }
    if (kept.size() != r.paths.size()) r.paths.swap(kept);
  }
  // Without categories of its own the www part is not written, and its
  // paths join the domain part: they must not collide there.
  for (SourceRecord& r : records_) {
    const bool hasWWW = r.wwwFirst.HasCategory() || r.wwwSecond.HasCategory();
    for (const SourcePath& p : r.paths) {
      if (!hasWWW && (p.flags.www & 1)) {
        Warn(p.origin, "www." + r.name + " has no category of its own, so the list has no www part for it: its "
                       "paths apply to " + r.name + " too");
        break;
      }
    }
    std::unordered_map<std::string, const SourcePath*> domainPaths;
    for (const SourcePath& p : r.paths)
      if (!(p.flags.www & 1)) domainPaths.emplace(KeyString(p.key), &p);
    for (const SourcePath& p : r.paths) {
      if (!(p.flags.www & 1)) continue;
      auto same = domainPaths.find(KeyString(p.key));
      if (same == domainPaths.end()) continue;
      if (hasWWW) {
        // A patch names a path by its key alone: updates cannot carry both.
        Warn(p.origin, "path " + p.text + " is in both parts of " + r.name +
                           ": a patch cannot carry that, so diff will refuse a list with it (" +
                           Lines(same->second->origin, p.origin) + ")");
        continue;
      }
      // Not skippable: the record is already whole.
      const bool wasLenient = lenient_;
      lenient_ = false;
      Refuse(p.origin, "path " + p.text + " of www." + r.name + " is also a path of " + r.name + " and www." + r.name +
                           " has no category of its own: " + Lines(same->second->origin, p.origin));
      lenient_ = wasLenient;
      forcedFailure_ = true;
    }
  }
}

void ListSource::Tick(const std::string& file, unsigned line) {
  if (!progress_) return;
  if (started_ < 0) started_ = lastProgress_ = Now();
  if (++ticks_ % 4096 != 0) return;
  const double now = Now();
  if (now - lastProgress_ < 1.0) return;
  lastProgress_ = now;
  fprintf(report_, "bvltool: %s: line %u, %zu domains, %zu paths so far\n", Quote(file).c_str(), line,
          records_.size(), pathCount_);
}

bool LineReader::Next(std::string& line, bool& tooLong) {
  line.clear();
  tooLong = false;
  int c;
  bool any = false;
  while ((c = getc_unlocked(in_)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line.size() < kLineLimit) line.push_back(char(c));
    else tooLong = true;
  }
  if (!any) return false;
  // A byte order mark, as some editors save it, is no part of the first line.
  if (number_ == 0 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
  ++number_;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace bvltool
