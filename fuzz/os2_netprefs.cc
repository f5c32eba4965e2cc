// The parsers of outside input behind the home utilities, chosen by the
// first byte of the input:
//   'N'  the rest as the network preferences file, through the whole proxy
//        walk (read, follow links, merge, commit);
//   'I'  the rest as an application bundle's Info.plist, through what the
//        application utilities read of it;
//   'P'  the rest as an image (PNG, JPEG or icon family): decode, draw as an
//        icon, encode and decode again;
//   'A'  the rest as the passwd and shadow files (split at the first NUL);
//   'G'  the rest drives the generator of hostile property lists
//        (fuzz/PlistGenerator.h); its list is read both as the network
//        preferences and as an Info.plist.
// The preferences file lives at its fixed system path, so the fuzzer first
// moves itself into a private mount namespace whose root is a throw-away
// overlay of the machine's; the folders it must really write to (/tmp,
// where the corpus and artifacts are kept, and the working folder) are
// bound back in.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "MacApplications.h"
#include "PlistGenerator.h"
#include "MacProxySettings.h"
#include "platform/Bundle.h"
#include "platform/Directory.h"
#include "platform/LoginPolicy.h"
#include "platform/Image.h"
#include "platform/NetworkPreferences.h"

namespace {

bool sReady = false;
std::string sBundle;

bool Bind(const std::string& from, const std::string& root) {
  return mount(from.c_str(), (root + from).c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
}

bool EnterPrivateRoot() {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return false;
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string stage = "/mnt";
  if (mount("fuzzstage", stage.c_str(), "tmpfs", 0, "mode=0755") != 0) return false;
  for (const char* d : {"/mnt/upper", "/mnt/work", "/mnt/root"}) mkdir(d, 0755);
  if (mount("overlay", "/mnt/root", "overlay", 0,
            "lowerdir=/,upperdir=/mnt/upper,workdir=/mnt/work") != 0) {
    return false;
  }
  for (const char* fs : {"/proc", "/dev", "/sys", "/run", "/tmp"}) Bind(fs, "/mnt/root");
  if (std::string(cwd) != "/") Bind(cwd, "/mnt/root");
  if (chroot("/mnt/root") != 0 || chdir(cwd) != 0) return false;
  return true;
}

void WriteFile(const char* path, const uint8_t* data, size_t size) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) break;
    data += n;
    size -= static_cast<size_t>(n);
  }
  close(fd);
}


void Preferences(const uint8_t* data, size_t size) {
  if (!sReady) return;
  WriteFile(platform::kNetworkPreferencesPath, data, size);
  std::string host = "127.0.0.1";
  // Setting writes whatever entities the document has; removing then walks
  // the document as the commit left it.
  MacProxySetSettings(MacProxyMakeSettings(&host, 3128, &host, 3129));
  MacProxySetSettings(MacProxyMakeSettings(nullptr, 0, nullptr, 0));
}

void InfoPlist(const uint8_t* data, size_t size) {
  if (sBundle.empty()) {
    // Inside the private root the bundle lives in the throw-away overlay.
    char name[] = "/tmp/fuzzinfo.XXXXXX";
    if (sReady) {
      mkdir("/Applications", 0755);
      sBundle = "/Applications/Fuzz.app";
    } else if (mkdtemp(name)) {
      sBundle = std::string(name) + "/Fuzz.app";
    } else {
      return;
    }
    for (const char* sub : {"", "/Contents", "/Contents/MacOS", "/Contents/Resources"}) {
      mkdir((sBundle + sub).c_str(), 0755);
    }
  }
  WriteFile((sBundle + "/Contents/Info.plist").c_str(), data, size);
  brevak::MacIsApplicationBundle(sBundle);
  brevak::MacCopyInfoDictionaryForExecutable(sBundle + "/Contents/MacOS/fuzz");
  if (auto bundle = platform::Bundle::Open(sBundle)) {
    (void)bundle->Identifier();
    (void)bundle->DisplayName();
    (void)bundle->PackageType();
    if (auto icon = bundle->InfoString("CFBundleIconFile")) {
      (void)platform::ReadImageFile(bundle->ResourcePath(*icon), 32);
    }
  }
}

void Picture(const uint8_t* data, size_t size) {
  auto image = platform::DecodeImage(data, size, 32);
  if (!image) return;
  if (image->rgba.size() != size_t{image->width} * image->height * 4) abort();
  (void)platform::DrawPremultipliedBGRA(*image, 32, 32);
  if (uint64_t{image->width} * image->height <= 256 * 256) {
    auto png = platform::EncodePNG(*image);
    if (!png) abort();
    auto back = platform::DecodeImage(png->data(), png->size());
    if (!back || back->rgba != image->rgba) abort();
  }
}

void Accounts(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t split = text.find('\0');
  std::string passwd = text.substr(0, split);
  std::string shadow = split == std::string::npos ? std::string() : text.substr(split + 1);
  // The same texts as login.defs and shells: a person's account is never
  // root's, and never one without a usable password.
  const platform::LoginPolicy policy = platform::LoginPolicy::Parse(passwd, shadow);
  for (const platform::UserRecord& user : platform::Directory::ParseAccounts(passwd, shadow)) {
    if (user.name.empty() || user.name.find(':') != std::string::npos) abort();
    if (policy.IsPersonAccount(user) && (user.uid == 0 || user.password == "*")) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sReady = geteuid() == 0 && EnterPrivateRoot();
  if (sReady) {
    mkdir("/Library", 0755);
    mkdir("/Library/Preferences", 0755);
    mkdir("/Library/Preferences/SystemConfiguration", 0755);
  } else {
    fprintf(stderr, "fuzz_netprefs: no private mount namespace (needs root); preference inputs are not run\n");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  switch (data[0]) {
    case 'N': Preferences(data + 1, size - 1); break;
    case 'I': InfoPlist(data + 1, size - 1); break;
    case 'P': Picture(data + 1, size - 1); break;
    case 'A': Accounts(data + 1, size - 1); break;
    case 'G': {
      fuzzgen::FuzzBytes in(data + 1, size - 1);
      std::string list = fuzzgen::AnyPlist(in);
      const auto* bytes = reinterpret_cast<const uint8_t*>(list.data());
      Preferences(bytes, list.size());
      InfoPlist(bytes, list.size());
      break;
    }
    default: break;
  }
  return 0;
}
