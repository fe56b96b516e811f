/*
 * Implements a small COM-style object runtime for one thread per process, carried over Unix stream
 * sockets in a per-user runtime folder. CoInitializeEx builds the process's single Apartment,
 * owned by the calling thread, with a listening socket named p<pid>-<n>.sock; every other entry
 * point finds it through Mine() and refuses callers on other threads. Objects inside ComArgs are
 * marshalled into ComMessage values: local objects are exported under numeric ids with lend counts
 * kept per connection, and remote objects arrive as ComProxy instances. Call sends a kCall message
 * and then pumps, serving incoming calls, until the matching kReply arrives or the deadline
 * passes. CoCreateInstance prefers an in-process factory; otherwise it connects to the class's
 * shared socket, spawning the registered server when none listens. The file also provides BSTR and
 * text helpers and placeholder type libraries, and calls must sit between a CoInitialize and a
 * balanced CoUninitialize on that thread.
 */
#include "com.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "zev_strings.h"
#include "registry.h"

extern char** environ;

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Compares the three integer fields and then the eight Data4 bytes, so two GUIDs are equal only
// when all 16 bytes match.
bool operator==(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 && std::memcmp(a.Data4, b.Data4, 8) == 0;
}

// Produces the 38-character braced form with uppercase hex, which is exactly the template
// GuidFromStringW32 accepts, so the two functions round-trip.
std::string GuidToStringW32(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// Walks the text against the template: each 'X' position must hold one hex digit of either case,
// and every other position must match literally. On any mismatch the function returns false before
// g is written.
bool GuidFromStringW32(const std::string& text, GUID* g) {
  static const char kForm[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  if (text.size() != sizeof kForm - 1) return false;
  uint8_t nibbles[32];
  int n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (kForm[i] != 'X') {
      if (c != kForm[i]) return false;
      continue;
    }
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) return false;
    nibbles[n++] = uint8_t(v);
  }
  // Packs count nibbles most significant first; for text beginning "{12345678-", take(0, 8) yields
  // 0x12345678.
  auto take = [&](int at, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = v << 4 | nibbles[at + i];
    return v;
  };
  g->Data1 = take(0, 8);
  g->Data2 = uint16_t(take(8, 4));
  g->Data3 = uint16_t(take(12, 4));
  // Nibbles 16 to 31 cover the last two groups, and each Data4 byte takes two of them in order.
  for (int i = 0; i < 8; ++i) g->Data4[i] = uint8_t(take(16 + 2 * i, 2));
  return true;
}

// ---- ComArgs ----

ComArgs::ComArgs(const ComArgs& other) : values_(other.values_) {
  // The copy shares the object pointers, so each one gets its own reference, which this copy's
  // Clear later gives back.
  for (Value& v : values_)
    if (v.obj) v.obj->AddRef();
}
ComArgs& ComArgs::operator=(const ComArgs& other) {
  if (this == &other) return *this;
  // Releases the objects held so far before copying; the self-assignment check above stops this
  // from releasing the very values about to be copied.
  Clear();
  values_ = other.values_;
  for (Value& v : values_)
    if (v.obj) v.obj->AddRef();
  return *this;
}
ComArgs::~ComArgs() { Clear(); }
void ComArgs::Clear() {
  // The values are moved out first, so values_ is already empty when any Release runs.
  std::vector<Value> old;
  old.swap(values_);
  for (Value& v : old)
    if (v.obj) v.obj->Release();
}
// The builders return *this so that calls chain, as in ComArgs().Text(a).Text(b).
ComArgs& ComArgs::Int(int32_t v) {
  values_.push_back(Value{kInt, v});
  return *this;
}
ComArgs& ComArgs::Double(double v) {
  Value value{kDouble};
  value.d = v;
  values_.push_back(value);
  return *this;
}
ComArgs& ComArgs::Text(const std::string& v) {
  Value value{kText};
  value.s = v;
  values_.push_back(value);
  return *this;
}
// A null object is kept as a null value; a non-null one gets a reference held by this ComArgs.
ComArgs& ComArgs::Object(IUnknown* v) {
  Value value{kObject};
  value.obj = v;
  if (v) v->AddRef();
  values_.push_back(value);
  return *this;
}
// Each getter fails when the index is out of range or the kind differs, and no kind is converted
// into another.
bool ComArgs::GetInt(size_t i, int32_t* v) const {
  if (i >= values_.size() || values_[i].kind != kInt) return false;
  *v = values_[i].i;
  return true;
}
bool ComArgs::GetDouble(size_t i, double* v) const {
  if (i >= values_.size() || values_[i].kind != kDouble) return false;
  *v = values_[i].d;
  return true;
}
bool ComArgs::GetText(size_t i, std::string* v) const {
  if (i >= values_.size() || values_[i].kind != kText) return false;
  *v = values_[i].s;
  return true;
}
// Hands out a borrowed pointer without AddRef, so a caller that keeps it must add its own
// reference, as CoCreateInstance does.
bool ComArgs::GetObject(size_t i, IUnknown** v) const {
  if (i >= values_.size() || values_[i].kind != kObject) return false;
  *v = values_[i].obj;
  return true;
}

// ---- Messages ----

namespace {

constexpr uint32_t kMagic = 0x50525156;  // "VQRP"

// Little-endian, the order Get32 reads back.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A bounded cursor over a payload.
struct Cursor {
  // p advances and left shrinks together; left is what remains of the payload.
  const uint8_t* p;
  size_t left;
  // Each read fails without moving when fewer bytes remain than it needs, so a truncated payload
  // makes Parse return false.
  bool U8(uint8_t* v) {
    if (left < 1) return false;
    *v = *p++, --left;
    return true;
  }
  bool U32(uint32_t* v) {
    if (left < 4) return false;
    *v = Get32(p), p += 4, left -= 4;
    return true;
  }
  bool Bytes(size_t n, std::string* s) {
    if (left < n) return false;
    s->assign(reinterpret_cast<const char*>(p), n), p += n, left -= n;
    return true;
  }
};

}  // namespace

// Reads the header Encode writes: magic at 0, type at 4, callId at 8, objectId at 12, slot or
// result at 16, payload length at 20. The caller must supply at least kComHeaderSize bytes. The
// type must lie from kCall to kRelease, and the length must not exceed kComMaxPayload.
bool ComMessage_PayloadLength(const uint8_t* header, uint32_t* length) {
  if (Get32(header) != kMagic) return false;
  uint8_t type = header[4];
  if (type < ComMessage::kCall || type > ComMessage::kRelease) return false;
  uint32_t n = Get32(header + 20);
  if (n > kComMaxPayload) return false;
  *length = n;
  return true;
}

bool ComMessage_Parse(const uint8_t* data, size_t size, ComMessage* out) {
  uint32_t length;
  if (!data || size < kComHeaderSize || !ComMessage_PayloadLength(data, &length)) return false;
  // The buffer must hold exactly one message; both missing and trailing bytes reject it.
  if (size - kComHeaderSize != length) return false;
  ComMessage m;
  m.type = ComMessage::Type(data[4]);
  m.callId = Get32(data + 8);
  m.objectId = Get32(data + 12);
  m.slot = Get32(data + 16);
  // The field at offset 16 carries the slot for calls and the result for replies, so both are
  // filled from it and the reader uses whichever fits the type.
  m.result = HRESULT(m.slot);
  Cursor c{data + kComHeaderSize, length};
  uint32_t count;
  // The value count is capped before the loop.
  if (!c.U32(&count) || count > ComArgs::kMaxValues) return false;
  for (uint32_t i = 0; i < count; ++i) {
    ComMessage::Value v;
    uint8_t kind;
    uint32_t a, b, n;
    if (!c.U8(&kind)) return false;
    switch (kind) {
      case ComArgs::kInt:
        if (!c.U32(&a)) return false;
        v.i = int32_t(a);
        break;
      case ComArgs::kDouble: {
        if (!c.U32(&a) || !c.U32(&b)) return false;
        // A double travels as its 64 bits in two little-endian halves, low half first.
        uint64_t bits = uint64_t(a) | uint64_t(b) << 32;
        std::memcpy(&v.d, &bits, 8);
        break;
      }
      case ComArgs::kText:
        if (!c.U32(&n) || n > ComArgs::kMaxText || !c.Bytes(n, &v.s)) return false;
        break;
      case ComArgs::kObject:
        // An object value is an endpoint path shorter than sun_path, so FillAddress can take it,
        // followed by an object id. A NUL inside the path is refused, because the path is later
        // used as a C string.
        if (!c.U32(&n) || n >= sizeof(sockaddr_un::sun_path) || !c.Bytes(n, &v.s) || !c.U32(&v.id)) return false;
        if (v.s.find('\0') != std::string::npos) return false;
        break;
      default:
        return false;
    }
    v.kind = ComArgs::Kind(kind);
    m.values.push_back(std::move(v));
  }
  // Bytes left after the last value mean the message does not follow the format.
  if (c.left != 0) return false;
  *out = std::move(m);
  return true;
}

// Mirrors ComMessage_Parse: the payload is a 32-bit count and then, for each value, a kind byte
// and its fields. It is followed by a 24-byte header whose length field counts only the payload.
std::vector<uint8_t> ComMessage_Encode(const ComMessage& m) {
  std::vector<uint8_t> payload;
  Put32(payload, uint32_t(m.values.size()));
  for (const ComMessage::Value& v : m.values) {
    payload.push_back(v.kind);
    switch (v.kind) {
      case ComArgs::kInt: Put32(payload, uint32_t(v.i)); break;
      case ComArgs::kDouble: {
        uint64_t bits;
        std::memcpy(&bits, &v.d, 8);
        Put32(payload, uint32_t(bits));
        Put32(payload, uint32_t(bits >> 32));
        break;
      }
      case ComArgs::kText:
        Put32(payload, uint32_t(v.s.size()));
        payload.insert(payload.end(), v.s.begin(), v.s.end());
        break;
      case ComArgs::kObject:
        Put32(payload, uint32_t(v.s.size()));
        payload.insert(payload.end(), v.s.begin(), v.s.end());
        Put32(payload, v.id);
        break;
    }
  }
  std::vector<uint8_t> out;
  Put32(out, kMagic);
  out.push_back(m.type);
  // Three zero bytes pad the type byte out to the 4-byte callId field.
  out.push_back(0), out.push_back(0), out.push_back(0);
  Put32(out, m.callId);
  Put32(out, m.objectId);
  Put32(out, m.type == ComMessage::kReply ? uint32_t(m.result) : m.slot);
  Put32(out, uint32_t(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// ---- Apartment ----

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds; atomic because the setters at the end of the file may be called from any thread.
std::atomic<int> g_CallTimeoutMs{15000};
std::atomic<int> g_StartTimeoutMs{10000};

// A line of the platform's one debug log, which shows the detail (a path
// from the environment or a socket's name) through PrintableText: one line
// stays one line and a terminal showing the log is not driven by it.
void Log(const char* what, const std::string& detail) {
  WriteDebugLogLineZev((std::string("com: ") + what + ": " + detail).c_str());
}

// One socket to a peer. in buffers bytes until a whole message has arrived. dead marks a closed
// connection that stays in the map until PumpOnce sweeps it. lent counts, per export id, how many
// lends went out over this connection, so closing it gives them all back.
struct Conn {
  int fd = -1;
  std::string path;  // the endpoint it was made to (empty when accepted)
  std::vector<uint8_t> in;
  bool dead = false;
  std::map<uint32_t, int> lent;  // objects lent to the peer over it
};

// A local object handed to peers. The apartment holds one reference to it, and lent is the total
// of outstanding lends over all connections; at zero the entry is erased and that reference
// released.
struct Export {
  IUnknown* obj;
  int lent;
};

// A registered factory held with one reference, identified by cookie; fd and path are set only
// while the class's shared socket listens.
struct ClassEntry {
  CLSID clsid;
  IUnknown* factory;
  uint32_t cookie;
  int fd;  // its socket, -1 when it does not listen
  std::string path;
};

// A non-reply message together with the id of the connection it arrived on, so that the reply goes
// back over that same connection.
struct Incoming {
  int conn;
  ComMessage msg;
};

// The per-process runtime state, touched only by its owning thread. nextConn starts at 1 because
// PumpOnce uses id 0 for listening sockets, and nextExport starts at 1 because an empty path with
// id 0 encodes a null object. objectId 0 addresses the class services.
struct Apartment {
  std::thread::id thread;
  int inits = 0;
  std::string folder, endpoint;
  int listenFd = -1;
  std::map<int, std::unique_ptr<Conn>> conns;
  int nextConn = 1;
  std::map<uint32_t, Export> exports;
  uint32_t nextExport = 1;
  std::vector<ClassEntry> classes;
  uint32_t nextCookie = 1;
  uint32_t nextCall = 1;
  std::deque<Incoming> queue;
  std::map<uint32_t, ComMessage> replies;
};

std::mutex g_AptLock;  // guards the pointer only: the apartment is its thread's
Apartment* g_Apt = nullptr;

// The apartment when the caller is its thread.
Apartment* Mine() {
  std::lock_guard<std::mutex> hold(g_AptLock);
  if (g_Apt && g_Apt->thread == std::this_thread::get_id()) return g_Apt;
  return nullptr;
}

// Reads the peer's credentials with SO_PEERCRED and accepts only a peer running under this
// process's effective user id.
bool PeerIsUs(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == geteuid();
}

// Zero-fills the address and refuses an empty path or one that leaves no room for the terminating
// NUL in sun_path.
bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size());
  return true;
}

// The connect blocks; only afterwards is the descriptor made non-blocking for SendAll and
// ReadConn. Returns -1 on a bad path, a refused connection or a peer of another user.
int ConnectTo(const std::string& path) {
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  if (!PeerIsUs(fd)) {
    Log("refused a server of another user", path);
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Whether a server of this user listens at path. A listener whose queue of
// connections is full counts as up without being waited on: it may be a
// process that serves no call (one busy, or one that only loaded a
// plug-in), and waiting on it would hold this process up for good.
bool ListenerUp(const std::string& path) {
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // A made connection still has to pass the user check. A refused connection or a missing socket
  // (ECONNREFUSED, ENOENT) counts as down, and EAGAIN from a full backlog counts as up.
  const bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? PeerIsUs(fd) : errno == EAGAIN;
  close(fd);
  return up;
}

// Holds the runtime folder's lock (flock on the folder) while it lives:
// making a socket and clearing away those of processes that are gone take
// it, so that a socket is never seen bound but not yet listening, nor
// removed as it is made.
class FolderLock {
 public:
  // Waits for the exclusive lock, retrying on EINTR. When the folder cannot be opened, no lock is
  // taken and the holder goes on without it.
  explicit FolderLock(const std::string& folder)
      : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0)
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FolderLock() {
    if (fd_ >= 0) close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

// "/a/b.sock" gives "/a", "/x" gives "/", and "x" gives ".".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Under the folder lock, removes whatever file holds the path, since bind fails on an existing
// name. It then binds with umask 077 so the socket file is the owner's alone, and listens with a
// backlog of 16. The umask is process-wide, so it is restored at once.
int Listen(const std::string& path) {
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  FolderLock hold(FolderOf(path));
  unlink(path.c_str());
  mode_t old = umask(077);
  int ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old);
  if (ok != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether a socket has a listener: a connection that is refused (or finds
// no socket) says no; one made, or one a full backlog makes wait, says yes.
// The probe never blocks.
bool NobodyListens(const std::string& path) {
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int r = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int error = r == 0 ? 0 : errno;
  close(fd);
  // Any other error, such as EAGAIN from a full backlog, counts as a listener, so the socket is
  // kept.
  return r != 0 && (error == ECONNREFUSED || error == ENOENT);
}

// Signal 0 only probes whether the process exists; only ESRCH counts as gone, since EPERM means it
// exists under another user.
bool ProcessGone(long pid) { return pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

// The process id of an apartment's socket name ("p<pid>-<n>.sock"), or 0.
long ApartmentSocketPid(const std::string& name) {
  // "p1234-0.sock" gives 1234, while "p-0.sock", "p12.sock" and "p12-x.sock" give 0.
  const std::string kEnd = ".sock";
  if (name.size() < 2 + kEnd.size() || name[0] != 'p' ||
      name.compare(name.size() - kEnd.size(), kEnd.size(), kEnd) != 0)
    return 0;
  size_t at = 1;
  long pid = 0;
  while (at < name.size() && name[at] >= '0' && name[at] <= '9' && pid < 100000000) pid = pid * 10 + (name[at++] - '0');
  // at == 1 means no pid digits. The loop above stops once pid reaches 100000000, so an overlong
  // pid leaves a digit where '-' is required and yields 0 instead of overflowing.
  if (at == 1 || name[at++] != '-') return 0;
  size_t digits = at;
  while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
  // At least one digit must follow the dash, and the digits must end exactly where ".sock" begins.
  return at > digits && at == name.size() - kEnd.size() ? pid : 0;
}

// A class's socket name ("{class id}.sock").
bool IsClassSocketName(const std::string& name) {
  // Matches only a full braced class id followed by ".sock", by way of GuidFromStringW32.
  const std::string kEnd = ".sock";
  GUID g;
  return name.size() > kEnd.size() && name.compare(name.size() - kEnd.size(), kEnd.size(), kEnd) == 0 &&
         GuidFromStringW32(name.substr(0, name.size() - kEnd.size()), &g);
}

// Removes what processes that ended without CoUninitialize (killed, or
// crashed) left in the folder: an apartment's socket whose process is gone
// and nobody listens on, and a class's socket nobody listens on. Only
// sockets of this user with those names are touched; the sockets of a
// process that runs are kept.
int RemoveLeftovers(const std::string& folder) {
  // Holding the folder lock here keeps Listen from having a socket bound but not yet listening
  // while this scan probes it.
  FolderLock hold(folder);
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) names.push_back(e->d_name);
  closedir(dir);
  int removed = 0;
  for (const std::string& name : names) {
    long pid = ApartmentSocketPid(name);
    if (!pid && !IsClassSocketName(name)) continue;
    std::string path = folder + "/" + name;
    struct stat st;
    // lstat does not follow links, so only a real socket file owned by this user passes.
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) continue;
    // An apartment socket is kept while its process exists, even when nothing listens on it yet.
    if (pid && !ProcessGone(pid)) continue;
    if (!NobodyListens(path)) continue;
    if (unlink(path.c_str()) == 0) {
      ++removed;
      Log("removed a socket left by a process that is gone", path);
    }
  }
  return removed;
}

// An endpoint a peer names must be a socket in our runtime folder.
bool EndpointAllowed(Apartment* apt, const std::string& path) {
  if (path.size() <= apt->folder.size() + 1 || path.compare(0, apt->folder.size(), apt->folder) != 0 ||
      path[apt->folder.size()] != '/')
    return false;
  std::string name = path.substr(apt->folder.size() + 1);
  return name.find('/') == std::string::npos && name != "." && name != "..";
}

// Subtracts every lend made over this connection from the exports and releases each object whose
// total reaches zero. The map is swapped out first, so the connection's lent is already empty
// while those Releases run.
void ReleaseLent(Apartment* apt, Conn* c) {
  std::map<uint32_t, int> lent;
  lent.swap(c->lent);
  for (auto& l : lent) {
    auto e = apt->exports.find(l.first);
    if (e == apt->exports.end()) continue;
    e->second.lent -= l.second;
    if (e->second.lent <= 0) {
      IUnknown* obj = e->second.obj;
      apt->exports.erase(e);
      obj->Release();
    }
  }
}

// Leaves the entry in conns, marked dead, for PumpOnce to sweep, so a Call still holding the id
// sees it as disconnected. A second call closes nothing more, since fd is -1 and lent is empty.
void CloseConn(Apartment* apt, int id) {
  auto it = apt->conns.find(id);
  if (it == apt->conns.end()) return;
  Conn* c = it->second.get();
  if (c->fd >= 0) close(c->fd);
  c->fd = -1;
  c->dead = true;
  ReleaseLent(apt, c);
}

// Reuses a live connection whose path equals the endpoint. Accepted connections have an empty
// path, so they are never reused for outgoing calls. A new connection is made only when none is
// reusable, and -1 means the connect failed.
int ConnFor(Apartment* apt, const std::string& path) {
  for (auto& c : apt->conns) {
    if (c.second->dead || c.second->path != path) continue;
    // A peer that went away since is noticed before the connection is used.
    pollfd p{c.second->fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) {
      CloseConn(apt, c.first);
      continue;
    }
    return c.first;
  }
  int fd = ConnectTo(path);
  if (fd < 0) return -1;
  int id = apt->nextConn++;
  auto conn = std::make_unique<Conn>();
  conn->fd = fd;
  conn->path = path;
  apt->conns[id] = std::move(conn);
  return id;
}

// Loops over a non-blocking socket. When the socket is full, it waits for POLLOUT in slices of at
// most 100 ms until the deadline. MSG_NOSIGNAL turns a closed peer into an error return rather
// than SIGPIPE. False means not every byte went out.
bool SendAll(Conn* c, const std::vector<uint8_t>& bytes, Clock::time_point deadline) {
  size_t at = 0;
  while (at < bytes.size() && !c->dead) {
    ssize_t n = send(c->fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n > 0) {
      at += size_t(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{c->fd, POLLOUT, 0};
      poll(&p, 1, int(left > 100 ? 100 : left));
      continue;
    }
    return false;
  }
  return at == bytes.size();
}

class ComProxy;

// Objects into message values: local objects are lent over the connection.
void Marshal(Apartment* apt, int connId, const ComArgs& args, std::vector<ComMessage::Value>* out);
bool Unmarshal(Apartment* apt, const std::vector<ComMessage::Value>& in, ComArgs* out);
HRESULT Call(Apartment* apt, const std::string& endpoint, uint32_t objectId, uint32_t slot, const ComArgs& in,
             ComArgs* out);

// Stands for object id_ living in the apartment at endpoint_; it starts with one reference owned
// by its creator.
class ComProxy : public IUnknown {
 public:
  ComProxy(std::string endpoint, uint32_t id) : endpoint_(std::move(endpoint)), id_(id) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // IUnknown is answered locally. Any other interface is asked of the peer through slot 0, and
    // on success this same proxy is returned, so one proxy serves every interface of the object.
    if (iid != IID_IUnknown) {
      Apartment* apt = Mine();
      if (!apt) return RPC_E_WRONG_THREAD;
      HRESULT hr = Call(apt, endpoint_, id_, 0, ComArgs().Text(GuidToStringW32(iid)), nullptr);
      if (FAILED(hr)) return hr;
    }
    AddRef();
    *out = static_cast<IUnknown*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  // The last Release tells the owner with kRelease, so it can drop one lend, before the proxy
  // deletes itself.
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) {
      SendRelease();
      delete this;
    }
    return left;
  }
  HRESULT CallSlot(uint32_t slot, const ComArgs& in, ComArgs* out) override {
    Apartment* apt = Mine();
    if (!apt) return RPC_E_WRONG_THREAD;
    // Slot 0 is reserved for QueryInterface, as Serve treats it.
    if (slot == 0) return E_INVALIDARG;
    return Call(apt, endpoint_, id_, slot, in, out);
  }
  const std::string& Endpoint() const { return endpoint_; }
  uint32_t Id() const { return id_; }

 private:
  // Sends only over an already open, live connection to endpoint_, with a one-second deadline.
  // When there is none, or the caller is not the apartment's thread, nothing is sent.
  void SendRelease() {
    Apartment* apt = Mine();
    if (!apt) return;
    for (auto& c : apt->conns)
      if (!c.second->dead && c.second->path == endpoint_) {
        ComMessage m;
        m.type = ComMessage::kRelease;
        m.objectId = id_;
        SendAll(c.second.get(), ComMessage_Encode(m), Clock::now() + std::chrono::milliseconds(1000));
        return;
      }
  }
  std::string endpoint_;
  uint32_t id_;
  std::atomic<ULONG> refs_{1};
};

// An object value takes one of three forms. A null object becomes an empty path with id 0. A proxy
// passes on its owner's endpoint and id, so the receiver talks to the owner directly. A local
// object is exported, reusing its id if already exported and taking one reference when first
// exported, and every lend is counted in the export and on the connection.
void Marshal(Apartment* apt, int connId, const ComArgs& args, std::vector<ComMessage::Value>* out) {
  // When connId names no connection, c is null and the lend is counted only in the export.
  Conn* c = apt->conns.count(connId) ? apt->conns[connId].get() : nullptr;
  for (size_t i = 0; i < args.Count(); ++i) {
    ComMessage::Value v;
    v.kind = args.KindAt(i);
    switch (v.kind) {
      case ComArgs::kInt: args.GetInt(i, &v.i); break;
      case ComArgs::kDouble: args.GetDouble(i, &v.d); break;
      case ComArgs::kText: args.GetText(i, &v.s); break;
      case ComArgs::kObject: {
        IUnknown* obj = nullptr;
        args.GetObject(i, &obj);
        if (!obj) {
          v.s.clear(), v.id = 0;
        } else if (auto* proxy = dynamic_cast<ComProxy*>(obj)) {
          v.s = proxy->Endpoint(), v.id = proxy->Id();
        } else {
          uint32_t id = 0;
          for (auto& e : apt->exports)
            if (e.second.obj == obj) id = e.first;
          if (!id) {
            id = apt->nextExport++;
            obj->AddRef();
            apt->exports[id] = Export{obj, 0};
          }
          apt->exports[id].lent++;
          if (c) c->lent[id]++;
          v.s = apt->endpoint, v.id = id;
        }
        break;
      }
    }
    out->push_back(std::move(v));
  }
}

// Reverses Marshal. An object of this endpoint must be a current export, and an unknown id fails
// the whole message. Any other endpoint must lie inside the runtime folder, and the new proxy's
// only reference ends up owned by the ComArgs. out is written only on success and may be null.
bool Unmarshal(Apartment* apt, const std::vector<ComMessage::Value>& in, ComArgs* out) {
  ComArgs args;
  for (const ComMessage::Value& v : in) {
    switch (v.kind) {
      case ComArgs::kInt: args.Int(v.i); break;
      case ComArgs::kDouble: args.Double(v.d); break;
      case ComArgs::kText: args.Text(v.s); break;
      case ComArgs::kObject:
        if (v.s.empty() && v.id == 0) {
          args.Object(nullptr);
        } else if (v.s == apt->endpoint) {
          auto e = apt->exports.find(v.id);
          if (e == apt->exports.end()) return false;
          args.Object(e->second.obj);
        } else {
          if (!EndpointAllowed(apt, v.s)) return false;
          auto* proxy = new ComProxy(v.s, v.id);
          args.Object(proxy);
          proxy->Release();
        }
        break;
    }
  }
  if (out) *out = args;
  return true;
}

// Values are marshalled only for a successful result, and a failed send closes the connection.
void SendReply(Apartment* apt, int connId, uint32_t callId, HRESULT hr, const ComArgs& out) {
  auto it = apt->conns.find(connId);
  if (it == apt->conns.end() || it->second->dead) return;
  ComMessage m;
  m.type = ComMessage::kReply;
  m.callId = callId;
  m.result = hr;
  if (SUCCEEDED(hr)) Marshal(apt, connId, out, &m.values);
  if (!SendAll(it->second.get(), ComMessage_Encode(m), Clock::now() + std::chrono::milliseconds(g_CallTimeoutMs)))
    CloseConn(apt, connId);
}

void Serve(Apartment* apt, Incoming& inc) {
  ComMessage& m = inc.msg;
  if (m.type == ComMessage::kRelease) {
    // The object may have been lent over another connection to the same
    // peer (the class's socket): the one it came on first, else any.
    Conn* from = nullptr;
    auto c = apt->conns.find(inc.conn);
    // The connection the release came on is preferred, and then any live connection that lent the
    // object.
    if (c != apt->conns.end() && c->second->lent.count(m.objectId)) from = c->second.get();
    for (auto& other : apt->conns)
      if (!from && !other.second->dead && other.second->lent.count(m.objectId)) from = other.second.get();
    if (!from) return;
    auto l = from->lent.find(m.objectId);
    // The per-connection count is erased at zero, so a later ReleaseLent does not subtract it
    // again.
    if (--l->second == 0) from->lent.erase(l);
    auto e = apt->exports.find(m.objectId);
    if (e != apt->exports.end() && --e->second.lent <= 0) {
      IUnknown* obj = e->second.obj;
      apt->exports.erase(e);
      obj->Release();
    }
    return;
  }
  ComArgs in, out;
  HRESULT hr;
  // A call whose values cannot be unmarshalled is answered with RPC_E_INVALID_DATA rather than
  // dropped.
  if (!Unmarshal(apt, m.values, &in)) {
    hr = RPC_E_INVALID_DATA;
  } else if (m.objectId == 0) {
    // The class services of this endpoint: slot 1 creates an instance.
    std::string clsidText, iidText;
    GUID clsid, iid;
    // Stays the answer when no registered class matches. These services answer on whichever of
    // this apartment's sockets the call arrived.
    hr = REGDB_E_CLASSNOTREG;
    if (m.slot != 1 || !in.GetText(0, &clsidText) || !in.GetText(1, &iidText) ||
        !GuidFromStringW32(clsidText, &clsid) || !GuidFromStringW32(iidText, &iid)) {
      hr = E_INVALIDARG;
    } else {
      for (ClassEntry& ce : apt->classes)
        if (ce.clsid == clsid) {
          IClassFactory* factory = nullptr;
          hr = ce.factory->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory));
          if (FAILED(hr)) break;
          IUnknown* obj = nullptr;
          hr = factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(&obj));
          factory->Release();
          if (SUCCEEDED(hr)) {
            // out takes its own reference, and CreateInstance's reference is dropped; SendReply's
            // Marshal then exports the object.
            out.Object(obj);
            obj->Release();
          }
          break;
        }
    }
  } else {
    auto e = apt->exports.find(m.objectId);
    if (e == apt->exports.end()) {
      hr = RPC_E_DISCONNECTED;
    } else {
      IUnknown* obj = e->second.obj;
      // Keeps the object alive through the call even if its export is dropped meanwhile.
      obj->AddRef();
      // Slot 0 is QueryInterface. Only the result travels back, and the interface obtained is
      // released at once because the calling proxy answers with itself.
      if (m.slot == 0) {
        std::string iidText;
        GUID iid;
        void* got = nullptr;
        if (!in.GetText(0, &iidText) || !GuidFromStringW32(iidText, &iid))
          hr = E_INVALIDARG;
        else if (SUCCEEDED(hr = obj->QueryInterface(iid, &got)))
          static_cast<IUnknown*>(got)->Release();
      } else {
        hr = obj->CallSlot(m.slot, in, &out);
      }
      obj->Release();
    }
  }
  SendReply(apt, inc.conn, m.callId, hr, out);
}

// Reads what a connection has; queues whole messages. False when the peer
// is gone or sent something that is not ours.
bool ReadConn(Apartment* apt, int id) {
  Conn* c = apt->conns[id].get();
  // Drains the socket until EAGAIN; recv returning 0 means the peer closed.
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = recv(c->fd, buf, sizeof buf, 0);
    if (n > 0) {
      c->in.insert(c->in.end(), buf, buf + n);
      // More than one largest message plus one read's worth of buffered bytes means the peer is
      // not following the framing.
      if (c->in.size() > kComHeaderSize + kComMaxPayload + sizeof buf) return false;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EINTR) continue;
    return false;  // closed or failed
  }
  for (;;) {
    if (c->in.size() < kComHeaderSize) return true;
    uint32_t length;
    // A bad header drops the whole connection, since the stream cannot be resynchronised.
    if (!ComMessage_PayloadLength(c->in.data(), &length)) return false;
    if (c->in.size() < kComHeaderSize + length) return true;
    ComMessage m;
    if (!ComMessage_Parse(c->in.data(), kComHeaderSize + length, &m)) return false;
    c->in.erase(c->in.begin(), c->in.begin() + kComHeaderSize + length);
    // Replies are filed by callId for Call's wait loop; every other message is queued in arrival
    // order.
    if (m.type == ComMessage::kReply)
      apt->replies[m.callId] = std::move(m);
    else
      apt->queue.push_back(Incoming{id, std::move(m)});
  }
}

// One round: serves one queued call, or waits for input until deadline.
// Answers whether a call was served.
bool PumpOnce(Apartment* apt, Clock::time_point deadline) {
  // Queued calls are served before any new input is read.
  if (!apt->queue.empty()) {
    Incoming inc = std::move(apt->queue.front());
    apt->queue.pop_front();
    Serve(apt, inc);
    return true;
  }
  std::vector<pollfd> fds;
  std::vector<int> ids;  // 0: a listening socket
  // Listening sockets carry id 0, so an event on them means accept.
  if (apt->listenFd >= 0) fds.push_back(pollfd{apt->listenFd, POLLIN, 0}), ids.push_back(0);
  for (ClassEntry& ce : apt->classes)
    if (ce.fd >= 0) fds.push_back(pollfd{ce.fd, POLLIN, 0}), ids.push_back(0);
  for (auto& c : apt->conns)
    if (!c.second->dead) fds.push_back(pollfd{c.second->fd, POLLIN, 0}), ids.push_back(c.first);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left < 0) left = 0;
  // Waits at most 50 ms, so callers recheck their reply and deadline often.
  int n = poll(fds.data(), fds.size(), int(left > 50 ? 50 : left));
  if (n <= 0) return false;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (!fds[i].revents) continue;
    if (ids[i] == 0) {
      int fd = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) continue;
      if (!PeerIsUs(fd)) {
        Log("refused a peer of another user", "");
        close(fd);
        continue;
      }
      auto conn = std::make_unique<Conn>();
      conn->fd = fd;
      // An accepted connection keeps an empty path, so ConnFor never picks it.
      apt->conns[apt->nextConn++] = std::move(conn);
    } else if (!ReadConn(apt, ids[i])) {
      CloseConn(apt, ids[i]);
    }
  }
  // Forget closed connections nobody waits on.
  for (auto it = apt->conns.begin(); it != apt->conns.end();)
    it = it->second->dead ? apt->conns.erase(it) : std::next(it);
  return false;
}

// Sends one call and waits for its reply. While waiting, PumpOnce serves calls arriving from any
// peer, so a callback into this apartment is answered during the wait. callIds grow per apartment
// and match each reply to its call, and out may be null.
HRESULT Call(Apartment* apt, const std::string& endpoint, uint32_t objectId, uint32_t slot, const ComArgs& in,
             ComArgs* out) {
  int connId = ConnFor(apt, endpoint);
  if (connId < 0) return RPC_E_DISCONNECTED;
  auto deadline = Clock::now() + std::chrono::milliseconds(g_CallTimeoutMs.load());
  ComMessage m;
  m.type = ComMessage::kCall;
  m.callId = apt->nextCall++;
  m.objectId = objectId;
  m.slot = slot;
  Marshal(apt, connId, in, &m.values);
  if (!SendAll(apt->conns[connId].get(), ComMessage_Encode(m), deadline)) {
    CloseConn(apt, connId);
    return RPC_E_DISCONNECTED;
  }
  for (;;) {
    auto r = apt->replies.find(m.callId);
    if (r != apt->replies.end()) {
      ComMessage reply = std::move(r->second);
      apt->replies.erase(r);
      // On a failed result, out is left as it was.
      if (FAILED(reply.result)) return reply.result;
      if (!Unmarshal(apt, reply.values, out)) return RPC_E_INVALID_DATA;
      return reply.result;
    }
    auto c = apt->conns.find(connId);
    if (c == apt->conns.end() || c->second->dead) return RPC_E_DISCONNECTED;
    if (Clock::now() >= deadline) {
      // A late answer must not be taken for another call's.
      CloseConn(apt, connId);
      return RPC_E_TIMEOUT;
    }
    PumpOnce(apt, deadline);
  }
}

// Gives "<folder>/{CLSID}.sock", one per class for all of this user's processes.
std::string ClassSocket(Apartment* apt, REFCLSID clsid) { return apt->folder + "/" + GuidToStringW32(clsid) + ".sock"; }

}  // namespace

namespace {

// The runtime folder as the rules name it.
std::string RuntimeFolderName() {
  // Takes an explicit environment override first, then a folder under XDG_RUNTIME_DIR, then a
  // per-uid folder in /tmp. Trailing slashes are trimmed, so "/a/b//" becomes "/a/b", while "/" is
  // kept.
  std::string folder;
  if (const char* env = std::getenv("VELMORA_COM_DIR"); env && *env)
    folder = env;
  else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
    folder = std::string(xdg) + "/velmora-com";
  else
    folder = "/tmp/velmora-com-" + std::to_string(geteuid());
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Makes the folder when missing; empty when it is usable, else why not.
std::string RuntimeFolderRefusal(const std::string& folder) {
  // Tries to make the folder with mode 700; an existing folder makes mkdir fail, and that error is
  // used only if lstat then fails too.
  int madeError = mkdir(folder.c_str(), 0700) == 0 ? 0 : errno;
  struct stat st;
  std::string why;
  // lstat does not follow links, so a symbolic link in place of the folder is refused rather than
  // followed.
  if (lstat(folder.c_str(), &st) != 0) {
    why = std::string("cannot be made (") + std::strerror(madeError ? madeError : errno) + ")";
  } else if (S_ISLNK(st.st_mode)) {
    why = "is a symbolic link, not a folder";
  } else if (!S_ISDIR(st.st_mode)) {
    why = "is not a folder";
  } else if (st.st_uid != geteuid()) {
    why = "belongs to another user (user id " + std::to_string(st.st_uid) + ")";
  } else if ((st.st_mode & 077) != 0) {
    // The whole mode, the sticky and set-id bits with the rest ("1777").
    char mode[8];
    // A folder with mode 1777 reports "1777" and one with mode 755 reports "755".
    std::snprintf(mode, sizeof mode, "%03o", unsigned(st.st_mode & 07777));
    why = std::string("is open to other users (mode ") + mode + "); it must be private to its owner (mode 700)";
  }
  if (!why.empty()) Log("runtime folder refused (not a private folder of this user)", folder);
  return why;
}

}  // namespace

std::string ComRuntimeFolderW32() {
  std::string folder = RuntimeFolderName();
  // An empty result means the folder was refused, and CoInitializeEx turns that into
  // E_ACCESSDENIED.
  return RuntimeFolderRefusal(folder).empty() ? folder : std::string();
}

std::string ComRuntimeFolderRefusalW32(std::string* folder) {
  std::string name = RuntimeFolderName();
  if (folder) *folder = name;
  return RuntimeFolderRefusal(name);
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

// One apartment per process. A repeat call on its thread returns S_FALSE and must be balanced by
// CoUninitialize, and another thread gets RPC_E_WRONG_THREAD. model is not used. g_AptLock is held
// through setup, so two threads cannot both create an apartment.
HRESULT CoInitializeEx(void* reserved, uint32_t model) {
  std::lock_guard<std::mutex> hold(g_AptLock);
  if (g_Apt) {
    if (g_Apt->thread != std::this_thread::get_id()) return RPC_E_WRONG_THREAD;
    ++g_Apt->inits;
    return S_FALSE;
  }
  std::string folder = ComRuntimeFolderW32();
  if (folder.empty()) return E_ACCESSDENIED;
  // Sockets left by ended processes are cleared before this one is bound.
  RemoveLeftovers(folder);
  static std::atomic<int> serial{0};
  // The serial keeps the name unique when the process initialises again after a full
  // CoUninitialize.
  std::string endpoint = folder + "/p" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".sock";
  int fd = Listen(endpoint);
  if (fd < 0) return E_FAIL;
  auto* apt = new Apartment();
  apt->thread = std::this_thread::get_id();
  apt->inits = 1;
  apt->folder = folder;
  apt->endpoint = endpoint;
  apt->listenFd = fd;
  g_Apt = apt;
  return S_OK;
}

void CoUninitialize() {
  Apartment* apt = Mine();
  // Only the call that balances the first CoInitialize tears down.
  if (!apt || --apt->inits > 0) return;
  // Teardown order: connections first, which gives back their lends, then class sockets and
  // factories, then the remaining exports, and last the apartment's own socket.
  for (auto& c : apt->conns) CloseConn(apt, c.first);
  apt->conns.clear();
  for (ClassEntry& ce : apt->classes) {
    if (ce.fd >= 0) close(ce.fd), unlink(ce.path.c_str());
    ce.factory->Release();
  }
  apt->classes.clear();
  std::map<uint32_t, Export> exports;
  exports.swap(apt->exports);
  for (auto& e : exports) e.second.obj->Release();
  close(apt->listenFd);
  unlink(apt->endpoint.c_str());
  // Mine() takes g_AptLock itself, so the lock is taken only here to clear the pointer.
  std::lock_guard<std::mutex> hold(g_AptLock);
  g_Apt = nullptr;
  delete apt;
}

// Always registers the factory in-process, holding a reference until revoke or CoUninitialize. A
// shared class socket is added only with CLSCTX_LOCAL_SERVER and only when no other server of the
// class listens. flags is not used, and cookies count up from 1.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, uint32_t context, uint32_t flags, uint32_t* cookie) {
  Apartment* apt = Mine();
  if (!apt) return CO_E_NOTINITIALIZED;
  if (!factory || !cookie) return E_INVALIDARG;
  ClassEntry ce{clsid, factory, apt->nextCookie++, -1, std::string()};
  if (context & CLSCTX_LOCAL_SERVER) {
    ce.path = ClassSocket(apt, clsid);
    if (ListenerUp(ce.path)) {
      ce.path.clear();  // another server of the class is up; stay in-process
    } else {
      ce.fd = Listen(ce.path);
      if (ce.fd < 0) ce.path.clear();
    }
  }
  factory->AddRef();
  apt->classes.push_back(ce);
  *cookie = ce.cookie;
  return S_OK;
}

HRESULT CoRevokeClassObject(uint32_t cookie) {
  Apartment* apt = Mine();
  if (!apt) return CO_E_NOTINITIALIZED;
  for (auto it = apt->classes.begin(); it != apt->classes.end(); ++it)
    if (it->cookie == cookie) {
      // Only a socket this apartment listens on is removed, never one another process owns.
      if (it->fd >= 0) close(it->fd), unlink(it->path.c_str());
      IUnknown* factory = it->factory;
      apt->classes.erase(it);
      factory->Release();
      return S_OK;
    }
  return E_INVALIDARG;
}

namespace {

// Why the last creation of an object of another process failed, for
// ComLastFailureW32.
std::mutex g_FailureLock;
std::string g_LastFailure;

void NoteFailure(const std::string& why) {
  std::lock_guard<std::mutex> hold(g_FailureLock);
  g_LastFailure = why;
}

// Starts the class's registered server; its process id, or -1 with the
// reason noted.
pid_t StartServer(REFCLSID clsid) {
  std::string command;
  // Reads the default value of CLSID\{class id}\LocalServer.
  if (!Registry_GetValue(REG_CLASSES_ROOT, "CLSID\\" + GuidToStringW32(clsid) + "\\LocalServer", "", &command)) {
    // A registry file that cannot be read is the cause, not a missing
    // server.
    if (const std::string why = Registry_ReadProblem(); !why.empty()) {
      NoteFailure("the registry file " + Registry_FilePath() + " cannot be read (" + why + ")");
    } else {
      NoteFailure("no server is registered for the class " + GuidToStringW32(clsid));
    }
    return -1;
  }
  std::vector<std::string> words;
  // Splits on single spaces with no quoting, so "/opt/srv -x" gives ["/opt/srv", "-x"] and a path
  // containing spaces cannot be given.
  for (size_t at = 0; at < command.size();) {
    size_t space = command.find(' ', at);
    if (space == std::string::npos) space = command.size();
    if (space > at) words.push_back(command.substr(at, space - at));
    at = space + 1;
  }
  if (words.empty()) {
    NoteFailure("the server registered for the class " + GuidToStringW32(clsid) + " is an empty command");
    return -1;
  }
  // "-Embedding" is appended as the last argument.
  words.push_back("-Embedding");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  // The server starts with SIGPIPE and SIGXFSZ at their default actions,
  // whatever its starter ignores (a command-line tool ignores both, to name
  // a failed write): ignored signals would pass to it across exec.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so the first word must be a path to the program.
  const int error = posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error) {
    NoteFailure("the server " + words[0] + " could not be started (" + std::strerror(error) + ")");
    return -1;
  }
  return pid;
}

}  // namespace

// An in-process factory wins whatever the context. Otherwise, with CLSCTX_LOCAL_SERVER and no
// aggregation, the class socket is probed; if nothing is there the server is started and probed
// every 20 ms until it connects, exits, or times out and is killed. Creation then goes through
// slot 1 of the class services.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Apartment* apt = Mine();
  if (!apt) return CO_E_NOTINITIALIZED;
  for (ClassEntry& ce : apt->classes)
    if (ce.clsid == clsid) {
      IClassFactory* factory = nullptr;
      HRESULT hr = ce.factory->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory));
      if (FAILED(hr)) return hr;
      hr = factory->CreateInstance(outer, iid, out);
      factory->Release();
      return hr;
    }
  if (!(context & CLSCTX_LOCAL_SERVER)) return REGDB_E_CLASSNOTREG;
  if (outer) return CLASS_E_NOAGGREGATION;
  std::string path = ClassSocket(apt, clsid);
  int probe = ConnectTo(path);
  if (probe < 0) {
    pid_t pid = StartServer(clsid);
    if (pid < 0) return REGDB_E_CLASSNOTREG;
    auto deadline = Clock::now() + std::chrono::milliseconds(g_StartTimeoutMs.load());
    while ((probe = ConnectTo(path)) < 0) {
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        Log("server ended before it listened", path);
        NoteFailure("the server of the class " + GuidToStringW32(clsid) + " ended before it listened");
        return CO_E_SERVER_EXEC_FAILURE;
      }
      if (Clock::now() >= deadline) {
        // A server that is not up in time is of no use: it is ended.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        Log("server did not start in time", path);
        NoteFailure("the server of the class " + GuidToStringW32(clsid) + " did not start in time");
        return CO_E_SERVER_EXEC_FAILURE;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // The probe connection only proves a listener exists; Call opens or reuses its own through
  // ConnFor.
  close(probe);
  ComArgs result;
  HRESULT hr = Call(apt, path, 0, 1, ComArgs().Text(GuidToStringW32(clsid)).Text(GuidToStringW32(iid)), &result);
  if (FAILED(hr)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", unsigned(hr));
    NoteFailure("the server of the class " + GuidToStringW32(clsid) + " did not make the object (error " + code + ")");
    return hr;
  }
  IUnknown* obj = nullptr;
  // The object is usually a proxy owned by result, so it gets a reference of its own before result
  // is destroyed.
  if (!result.GetObject(0, &obj) || !obj) {
    NoteFailure("the server of the class " + GuidToStringW32(clsid) + " made no object");
    return E_NOINTERFACE;
  }
  obj->AddRef();
  *out = obj;
  return S_OK;
}

// Returns the number of calls served, or -1 off the apartment's thread. A negative timeout acts as
// 0, which still gives one round. Once a call is served, the rest of the queue is drained and the
// function returns.
int ComPumpW32(int timeoutMs) {
  Apartment* apt = Mine();
  if (!apt) return -1;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  int served = 0;
  // A call read before the deadline is served even when the time is up.
  do {
    if (PumpOnce(apt, deadline)) {
      ++served;
      while (!apt->queue.empty() && PumpOnce(apt, deadline)) ++served;
      break;
    }
  } while (Clock::now() < deadline || !apt->queue.empty());
  return served;
}

// A new value applies from the next call or server start.
void ComSetCallTimeoutW32(int ms) { g_CallTimeoutMs = ms; }
int ComCallTimeoutW32() { return g_CallTimeoutMs; }
void ComSetServerStartTimeoutW32(int ms) { g_StartTimeoutMs = ms; }

// Holds the most recent failure; a later success does not clear it.
std::string ComLastFailureW32() {
  std::lock_guard<std::mutex> hold(g_FailureLock);
  return g_LastFailure;
}

std::string ComEndpointW32() {
  Apartment* apt = Mine();
  return apt ? apt->endpoint : std::string();
}

int ComExportCountW32() {
  Apartment* apt = Mine();
  return apt ? int(apt->exports.size()) : 0;
}

// ---- BSTR and text ----

BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length) {
  // Lays out two 32-bit header words with the element count in the second, then the characters and
  // a NUL. The BSTR points just past the header, so length 3 takes 8 bytes plus 4 OLECHARs. A null
  // text gives zero-filled characters.
  auto* block = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * 2 + (size_t(length) + 1) * sizeof(OLECHAR)));
  if (!block) return nullptr;
  block[1] = length;
  BSTR s = reinterpret_cast<BSTR>(block + 2);
  if (text)
    std::memcpy(s, text, length * sizeof(OLECHAR));
  else
    std::memset(s, 0, length * sizeof(OLECHAR));
  s[length] = 0;
  return s;
}

// Null gives null; the length is counted up to the first NUL.
BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  uint32_t n = 0;
  while (text[n]) ++n;
  return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text) {
  // Steps back over the two header words to free the block SysAllocStringLen allocated.
  if (text) std::free(reinterpret_cast<uint32_t*>(text) - 2);
}

uint32_t SysStringLen(BSTR text) { return text ? reinterpret_cast<uint32_t*>(text)[-1] : 0; }

// The code page and flags are ignored, and each byte is widened unchanged. The output needs room
// for the terminating NUL: "abc" with outSize 4 returns 4, while outSize 3 returns 0 and writes an
// empty string. There is no size-query mode, since a null out returns 0.
int MultiByteToWideChar(uint32_t, uint32_t, const char* in, int inLength, OLECHAR* out, int outSize) {
  if (!in) return 0;
  size_t n = inLength < 0 ? std::strlen(in) : size_t(inLength);
  if (!out || outSize <= 0 || n + 1 > size_t(outSize)) {
    if (out && outSize > 0) out[0] = 0;
    return 0;
  }
  for (size_t i = 0; i < n; ++i) out[i] = OLECHAR(static_cast<unsigned char>(in[i]));
  out[n] = 0;
  return int(n + 1);
}

// Characters above 255 become defaultChar, or '?' when it is null, and usedDefault is set. The
// size rules match MultiByteToWideChar.
int WideCharToMultiByte(uint32_t, uint32_t, const OLECHAR* in, int inLength, char* out, int outSize,
                        const char* defaultChar, BOOL* usedDefault) {
  if (usedDefault) *usedDefault = 0;
  if (!in) return 0;
  size_t n = 0;
  if (inLength < 0)
    while (in[n]) ++n;
  else
    n = size_t(inLength);
  if (!out || outSize <= 0 || n + 1 > size_t(outSize)) {
    if (out && outSize > 0) out[0] = 0;
    return 0;
  }
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = uint32_t(in[i]);
    if (u > 255) {
      out[i] = defaultChar ? *defaultChar : '?';
      if (usedDefault) *usedDefault = 1;
    } else {
      out[i] = char(u);
    }
  }
  out[n] = 0;
  return int(n + 1);
}

BSTR BstrFromAnsiW32(const std::string& text) {
  std::vector<OLECHAR> wide(text.size() + 1);
  MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide.data(), int(wide.size()));
  // The length comes from text.size(), so embedded NULs are kept.
  return SysAllocStringLen(wide.data(), uint32_t(text.size()));
}

std::string AnsiFromBstrW32(BSTR text) {
  uint32_t n = SysStringLen(text);
  std::string out(n, '\0');
  // Uses the stored length rather than a NUL, and characters above 255 become '?'.
  for (uint32_t i = 0; i < n; ++i) out[i] = uint32_t(text[i]) > 255 ? '?' : char(text[i]);
  return out;
}

// ---- Type libraries ----

namespace {

// Answers only IUnknown; the caller owns the first reference.
class TypeInfo : public ITypeInfo {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IUnknown*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

class TypeLib : public ITypeLib {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IUnknown*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }
  // Returns a fresh TypeInfo for any id, owned by the caller.
  HRESULT GetTypeInfoOfGuid(REFIID iid, ITypeInfo** out) override {
    if (!out) return E_POINTER;
    *out = new TypeInfo();
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace

// Looks up TypeLib\{libid}\<major>.<minor>\<lcid>\win32; version 1.0 with lcid 0 gives
// "...\1.0\0\win32". The registered file must be readable, but its contents are not read.
HRESULT LoadRegTypeLib(REFIID libid, uint16_t major, uint16_t minor, uint32_t lcid, ITypeLib** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::string path;
  std::string key = "TypeLib\\" + GuidToStringW32(libid) + "\\" + std::to_string(major) + "." +
                    std::to_string(minor) + "\\" + std::to_string(lcid) + "\\win32";
  if (!Registry_GetValue(REG_CLASSES_ROOT, key, "", &path)) return TYPE_E_LIBNOTREGISTERED;
  if (access(path.c_str(), R_OK) != 0) return TYPE_E_CANTLOADLIBRARY;
  *out = new TypeLib();
  return S_OK;
}

HRESULT LoadTypeLib(const OLECHAR* path, ITypeLib** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!path) return E_INVALIDARG;
  char narrow[4096];
  // Conversion fails for paths of 4096 characters or more, and characters above 255 become '?'
  // before the access check.
  if (!WideCharToMultiByte(CP_ACP, 0, path, -1, narrow, sizeof narrow, nullptr, nullptr) ||
      access(narrow, R_OK) != 0)
    return TYPE_E_CANTLOADLIBRARY;
  *out = new TypeLib();
  return S_OK;
}
