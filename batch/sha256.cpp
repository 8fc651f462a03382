/*
 * Computes SHA-256 with the platform's library behind one Sha256 class: CNG on Windows, libcrypto
 * loaded at run time elsewhere. The first object made sets up a process-wide provider or function
 * table that later ones share, while the running state lives in a Context each object owns. Data
 * passes through the constructor, update() and finish(), and hexDigest turns the 32 bytes into
 * text; sha256Hex and sha256File run that sequence themselves. Library failures are thrown as
 * Sha256Error, which sha256File and sha256Unavailable catch and return as values.
 */
#include "batch/sha256.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// After windows.h, which it needs for its types.
#include <bcrypt.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#endif

#include "ui/messages.h"

namespace varnock {
namespace {

#ifdef _WIN32

// The status is printed as eight hex digits, the form NTSTATUS codes are listed in: " (NTSTATUS
// 0xC0000001)" takes 22 characters, so the buffer has room to spare.
std::string cngReason(const char* what, NTSTATUS status) {
  char code[32];
  std::snprintf(code, sizeof code, " (NTSTATUS 0x%08lX)", static_cast<unsigned long>(status));
  return std::string("SHA-256: ") + what + code;
}

// The provider, opened once for the process and shared by every thread
// (CNG allows that for an algorithm handle); never closed, as the process
// hashes until it ends.
struct Algorithm {
  BCRYPT_ALG_HANDLE handle = nullptr;
  DWORD objectBytes = 0;  // what one hash object needs of our memory
  // Empty as long as `handle` can be used; otherwise the text the constructor throws.
  std::string failure;
};

// The static's initializer runs once even when several threads arrive together, the others waiting
// for it. A failure is kept like a success: later calls return the same reason and do not try
// again.
const Algorithm& sha256Algorithm() {
  static const Algorithm algorithm = [] {
    Algorithm opened;
    NTSTATUS status =
        BCryptOpenAlgorithmProvider(&opened.handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) {
      opened.handle = nullptr;
      opened.failure = cngReason("Windows offers no SHA-256 provider", status);
      return opened;
    }
    ULONG got = 0;
    status = BCryptGetProperty(opened.handle, BCRYPT_OBJECT_LENGTH,
                               reinterpret_cast<PUCHAR>(&opened.objectBytes),
                               sizeof opened.objectBytes, &got, 0);
    // A success that filled in anything but a whole DWORD is refused too, since the constructor
    // allocates by this number.
    if (!BCRYPT_SUCCESS(status) || got != sizeof opened.objectBytes) {
      opened.failure = cngReason("the SHA-256 provider gives no object length", status);
      BCryptCloseAlgorithmProvider(opened.handle, 0);
      opened.handle = nullptr;
    }
    return opened;
  }();
  return algorithm;
}

#else

// libcrypto, loaded the first time a digest is wanted rather than linked:
// loading it costs every start of the program 0.6 ms, and only batch's
// report hashes. The functions are OpenSSL 3's, whose ABI its SONAME holds.
struct Crypto {
  decltype(&EVP_MD_fetch) mdFetch = nullptr;
  decltype(&EVP_MD_CTX_new) contextNew = nullptr;
  decltype(&EVP_MD_CTX_free) contextFree = nullptr;
  decltype(&EVP_DigestInit_ex2) digestInit = nullptr;
  decltype(&EVP_DigestUpdate) digestUpdate = nullptr;
  decltype(&EVP_DigestFinal_ex) digestFinal = nullptr;
  decltype(&ERR_get_error) errorGet = nullptr;
  decltype(&ERR_error_string_n) errorString = nullptr;
  decltype(&ERR_clear_error) errorClear = nullptr;
  std::string failure;
};

// `Function` is deduced from the field passed in, so each address is cast to the type OpenSSL's
// own header declares. A missing symbol leaves the field null and returns false.
template <typename Function>
bool bind(void* library, const char* name, Function& into) {
  into = reinterpret_cast<Function>(dlsym(library, name));
  return into != nullptr;
}

// The && chain below stops at the first missing function, leaving the later pointers null. So
// `failure` has to be checked before any pointer is called; code that holds a non-null Method::md
// has that check behind it.
const Crypto& crypto() {
  static const Crypto loaded = [] {
    Crypto c;
    // Kept for the process's life: its digests may be taken until it ends.
    void* library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* why = dlerror();
      c.failure = std::string("SHA-256: OpenSSL's libcrypto.so.3 cannot be loaded") +
                  (why ? std::string(" (") + why + ")" : std::string());
      return c;
    }
    const bool bound = bind(library, "EVP_MD_fetch", c.mdFetch) &&
                       bind(library, "EVP_MD_CTX_new", c.contextNew) &&
                       bind(library, "EVP_MD_CTX_free", c.contextFree) &&
                       bind(library, "EVP_DigestInit_ex2", c.digestInit) &&
                       bind(library, "EVP_DigestUpdate", c.digestUpdate) &&
                       bind(library, "EVP_DigestFinal_ex", c.digestFinal) &&
                       bind(library, "ERR_get_error", c.errorGet) &&
                       bind(library, "ERR_error_string_n", c.errorString) &&
                       bind(library, "ERR_clear_error", c.errorClear);
    if (!bound) c.failure = "SHA-256: libcrypto.so.3 lacks OpenSSL 3's digest functions";
    return c;
  }();
  return loaded;
}

// The earliest error OpenSSL queued on this thread says what went wrong
// first; the queue is emptied, so that a later failure names its own.
std::string openSslReason(const char* what) {
  std::string reason = std::string("SHA-256: ") + what;
  const Crypto& c = crypto();
  // Without a fully bound library the error functions themselves may be null, so only `what` can
  // be reported.
  if (!c.failure.empty()) return reason;
  if (const unsigned long code = c.errorGet()) {
    char text[256];
    c.errorString(code, text, sizeof text);
    reason += " (";
    reason += text;
    reason += ")";
  }
  c.errorClear();
  return reason;
}

// Fetched once for the process: a fetch looks the algorithm up among the
// providers under a lock, which would cost a batch of small files more
// than hashing them. One EVP_MD serves any number of contexts at once.
struct Method {
  EVP_MD* md = nullptr;
  std::string failure;
};

// A non-null `md` implies that libcrypto loaded and every function was bound. The constructor
// relies on this when it calls through crypto() with no check of its own. A loading failure is
// passed on in its own words.
const Method& sha256Method() {
  static const Method method = [] {
    Method fetched;
    const Crypto& c = crypto();
    if (!c.failure.empty()) {
      fetched.failure = c.failure;
      return fetched;
    }
    fetched.md = c.mdFetch(nullptr, "SHA2-256", nullptr);
    if (!fetched.md) fetched.failure = openSslReason("OpenSSL offers no SHA2-256");
    return fetched;
  }();
  return method;
}

#endif

}  // namespace

struct Sha256::Context {
#ifdef _WIN32
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::unique_ptr<UCHAR[]> object;  // the hash's state, in our memory as CNG asks
  // The destructor's body runs before the members are destroyed, so CNG lets go of the hash while
  // the memory in `object` still exists.
  ~Context() {
    if (hash) BCryptDestroyHash(hash);
  }
#else
  EVP_MD_CTX* md = nullptr;
  ~Context() {
    if (md) crypto().contextFree(md);
  }
#endif
  // Set by finish(); from then on update() and finish() throw.
  bool finished = false;
};

// `context_` is already built when the body runs, so a throw from here still destroys the Context
// and releases whatever it had acquired.
Sha256::Sha256() : context_(std::make_unique<Context>()) {
#ifdef _WIN32
  const Algorithm& algorithm = sha256Algorithm();
  if (!algorithm.handle) throw Sha256Error(algorithm.failure);
  // The memory must be in place before the hash is created, because CNG keeps its state there
  // until the hash is destroyed.
  context_->object.reset(new UCHAR[algorithm.objectBytes]);
  const NTSTATUS status =
      BCryptCreateHash(algorithm.handle, &context_->hash, context_->object.get(),
                       algorithm.objectBytes, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) {
    // Keeps ~Context from destroying a hash that was not made.
    context_->hash = nullptr;
    throw Sha256Error(cngReason("cannot make a hash object", status));
  }
#else
  const Method& method = sha256Method();
  if (!method.md) throw Sha256Error(method.failure);
  context_->md = crypto().contextNew();
  if (!context_->md) throw Sha256Error(openSslReason("out of memory for a digest context"));
  if (crypto().digestInit(context_->md, method.md, nullptr) != 1)
    throw Sha256Error(openSslReason("cannot start a digest"));
#endif
}

// Defaulted here and not in the header, because unique_ptr needs the complete Context to delete
// it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  // A moved-from object has a null `context_` and is refused like a finished one.
  if (!context_ || context_->finished)
    throw Sha256Error("SHA-256: the digest was finished already");
#ifdef _WIN32
  // CNG takes a ULONG length and a pointer it does not write through.
  constexpr std::size_t most = std::size_t{1} << 30;
  // Pieces of at most 1 GiB keep the length within ULONG's 32 bits: 2.5 GiB goes in as 1, 1 and
  // 0.5 GiB. An empty span makes no call.
  for (std::size_t at = 0; at < bytes.size(); at += most) {
    const std::size_t piece = std::min(most, bytes.size() - at);
    const NTSTATUS status = BCryptHashData(context_->hash, const_cast<PUCHAR>(bytes.data() + at),
                                           static_cast<ULONG>(piece), 0);
    if (!BCRYPT_SUCCESS(status)) throw Sha256Error(cngReason("cannot hash the data", status));
  }
#else
  if (crypto().digestUpdate(context_->md, bytes.data(), bytes.size()) != 1)
    throw Sha256Error(openSslReason("cannot hash the data"));
#endif
}

std::array<std::uint8_t, 32> Sha256::finish() {
  if (!context_ || context_->finished)
    throw Sha256Error("SHA-256: the digest was finished already");
  // Set before the library is called, so a finish() that fails spends the object as well.
  context_->finished = true;
  std::array<std::uint8_t, 32> digest{};
#ifdef _WIN32
  const NTSTATUS status = BCryptFinishHash(context_->hash, digest.data(), digest.size(), 0);
  if (!BCRYPT_SUCCESS(status)) throw Sha256Error(cngReason("cannot finish the digest", status));
#else
  unsigned int length = 0;
  if (crypto().digestFinal(context_->md, digest.data(), &length) != 1 || length != digest.size())
    throw Sha256Error(openSslReason("cannot finish the digest"));
#endif
  return digest;
}

// Hashing nothing goes through loading, set-up and finishing, the steps where a missing provider
// shows. On success the shared provider or function table is then ready for the batch.
std::optional<std::string> sha256Unavailable() {
  try {
    Sha256 probe;
    probe.finish();
  } catch (const Sha256Error& error) {
    return error.what();
  }
  return std::nullopt;
}

// The high half of each byte comes first: 0xA7 becomes "a7", and 32 bytes give 64 digits.
std::string hexDigest(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (const std::uint8_t byte : digest) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0xF];
  }
  return hex;
}

std::string sha256Hex(std::span<const std::uint8_t> bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hexDigest(hash.finish());
}

// The cast to uint8_t pointers makes the braces match the span overload, so this does not call
// itself.
std::string sha256Hex(std::string_view bytes) {
  return sha256Hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Open, read and library failures come back in `error`, with `size` set back to 0 and `sha256`
// left empty, so a partial count is not taken for the file's size.
FileDigest sha256File(const std::string& path, const std::function<bool()>& stopRequested) {
  FileDigest result;
#ifdef _WIN32
  // In text mode Windows would turn CR LF into LF while reading, and the digest would not be that
  // of the bytes on disk.
  const int file = _open(path.c_str(), _O_RDONLY | _O_BINARY);
  struct _stat64 info;
  const bool regular = file >= 0 && _fstat64(file, &info) == 0 && (info.st_mode & _S_IFREG);
#else
  // O_NONBLOCK lets the open of a FIFO with no writer return at once, and O_NOCTTY keeps a
  // terminal from becoming the process's controlling one.
  const int file = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat info;
  const bool regular = file >= 0 && fstat(file, &info) == 0 && S_ISREG(info.st_mode);
#endif
  if (file < 0) {
    result.error = PathError{path, systemReason(errno)};
    return result;
  }
  // Made only after the open succeeded, so it closes a real descriptor on every way out below.
  const struct Closer {
    int file;
    ~Closer() { ::close(file); }
  } closer{file};
  if (!regular) {
#ifdef _WIN32
    const bool folder = info.st_mode & _S_IFDIR;
#else
    const bool folder = S_ISDIR(info.st_mode);
#endif
    result.error = PathError{path, folder ? systemReason(EISDIR) : "not a regular file"};
    return result;
  }
  try {
    std::vector<std::uint8_t> piece(64 * 1024);
    Sha256 hash;
    // A 150000-byte file takes three reads: 65536, 65536 and 18928 bytes. One of exactly 131072
    // takes two full reads and a third that returns 0, which adds nothing and ends the loop.
    for (;;) {
      if (stopRequested && stopRequested()) {
        result.error = PathError{path, hashStoppedReason};
        result.size = 0;
        return result;
      }
      const auto got = ::read(file, piece.data(), static_cast<unsigned>(piece.size()));
      // An interrupted read is tried again through the top of the loop, so a stop requested by
      // then is noticed first.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        result.error = PathError{path, systemReason(errno)};
        result.size = 0;
        return result;
      }
      hash.update({piece.data(), static_cast<std::size_t>(got)});
      result.size += static_cast<std::uint64_t>(got);
      // A regular file reads short only at its end.
      if (static_cast<std::size_t>(got) < piece.size()) break;
    }
    // Reached only after the end of the file was read, so a digest here covers the whole of what
    // was read.
    result.sha256 = hexDigest(hash.finish());
  } catch (const Sha256Error& error) {
    result.error = PathError{path, error.what()};
    result.size = 0;
  } catch (const std::bad_alloc&) {
    result.error = PathError{path, systemReason(ENOMEM)};
    result.size = 0;
  }
  return result;
}

}  // namespace varnock
