// The COM stand-in: the private runtime folder, peers of another user,
// calls across processes by slot (with objects passed both ways and calls
// served while a call waits), timeouts, the class's server started from
// the registry, BSTRs, and the RPC's message reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "com.h"
#include "registry.h"
#include "test_files.h"
#include "win32.h"

namespace {

const CLSID kTestClass = {0x11112222, 0x3333, 0x4444, {1, 2, 3, 4, 5, 6, 7, 8}};
const IID kTestIid = {0x11112223, 0x3333, 0x4444, {1, 2, 3, 4, 5, 6, 7, 8}};

// A local object: slot 3 adds two integers; slot 4 calls the object it is
// given back (slot 3 of it) while its own call is open; slot 5 sleeps.
class Adder : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IUnknown && iid != kTestIid) return E_NOINTERFACE;
    AddRef();
    *out = this;
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    ULONG left = --refs;
    if (!left) delete this;
    return left;
  }
  HRESULT CallSlot(uint32_t slot, const ComArgs& in, ComArgs* out) override {
    int32_t a = 0, b = 0;
    IUnknown* other = nullptr;
    switch (slot) {
      case 3:
        if (!in.GetInt(0, &a) || !in.GetInt(1, &b)) return E_INVALIDARG;
        out->Int(a + b);
        ++calls;
        return S_OK;
      case 4: {
        if (!in.GetObject(0, &other) || !other) return E_INVALIDARG;
        ComArgs r;
        HRESULT hr = other->CallSlot(3, ComArgs().Int(20).Int(22), &r);
        if (FAILED(hr)) return hr;
        r.GetInt(0, &a);
        out->Int(a);
        return S_OK;
      }
      case 5:
        std::this_thread::sleep_for(std::chrono::seconds(30));
        return S_OK;
      default: return E_NOTIMPL;
    }
  }
  ULONG refs = 0;
  int calls = 0;
};

class AdderFactory : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    *out = this;
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    auto* a = new Adder();
    a->AddRef();
    HRESULT hr = a->QueryInterface(iid, out);
    a->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// A child process serving the test class until killed.
pid_t StartServerChild(const std::string& comDir) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("VELMORA_COM_DIR", comDir.c_str(), 1);
    if (FAILED(CoInitialize(nullptr))) _exit(3);
    static AdderFactory factory;
    uint32_t cookie;
    CoRegisterClassObject(kTestClass, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    for (int i = 0; i < 600; ++i) ComPumpW32(100);
    _exit(0);
  }
  return pid;
}

class ComTest : public ::testing::Test {
 protected:
  void SetUp() override {
    comDir_ = dir_.File("com");
    ASSERT_EQ(0, mkdir(comDir_.c_str(), 0700));
    setenv("VELMORA_COM_DIR", comDir_.c_str(), 1);
    setenv("VELMORA_REGISTRY", dir_.File("registry").c_str(), 1);
    ComSetCallTimeoutW32(10000);
  }
  void TearDown() override {
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    unsetenv("VELMORA_COM_DIR");
    ComSetCallTimeoutW32(15000);
  }
  // Waits for the class's socket of a server child.
  bool WaitForClass() {
    std::string path = comDir_ + "/" + GuidToStringW32(kTestClass) + ".sock";
    for (int i = 0; i < 500; ++i) {
      struct stat st;
      if (stat(path.c_str(), &st) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  TempDir dir_;
  std::string comDir_;
  std::vector<pid_t> children_;
};

TEST_F(ComTest, GuidsReadAndWrite) {
  EXPECT_EQ("{11112222-3333-4444-0102-030405060708}", GuidToStringW32(kTestClass));
  GUID g;
  EXPECT_TRUE(GuidFromStringW32("{11112222-3333-4444-0102-030405060708}", &g));
  EXPECT_TRUE(g == kTestClass);
  EXPECT_TRUE(GuidFromStringW32("{11112222-3333-4444-0102-0304050607aB}", &g));
  for (const char* bad : {"", "{11112222-3333-4444-0102-03040506070}", "11112222-3333-4444-0102-030405060708",
                          "{11112222-3333-4444-0102-03040506070G}", "{11112222+3333-4444-0102-030405060708}"})
    EXPECT_FALSE(GuidFromStringW32(bad, &g)) << bad;
}

TEST_F(ComTest, BstrAndAnsiConversions) {
  BSTR s = BstrFromAnsiW32("caf\xe9");
  EXPECT_EQ(4u, SysStringLen(s));
  EXPECT_EQ(OLECHAR(0xE9), s[3]);
  EXPECT_EQ("caf\xe9", AnsiFromBstrW32(s));
  char small[4];
  EXPECT_EQ(0, WideCharToMultiByte(CP_ACP, 0, s, -1, small, sizeof small, nullptr, nullptr)) << "does not fit";
  EXPECT_STREQ("", small);
  SysFreeString(s);
  const OLECHAR wide[] = {L'a', OLECHAR(0x263A), 0};
  char out[8];
  BOOL used = 0;
  EXPECT_EQ(3, WideCharToMultiByte(CP_ACP, 0, wide, -1, out, sizeof out, nullptr, &used));
  EXPECT_STREQ("a?", out);
  EXPECT_TRUE(used);
}

TEST_F(ComTest, RuntimeFolderOpenToOthersIsRefused) {
  std::string open = dir_.File("open");
  ASSERT_EQ(0, mkdir(open.c_str(), 0755));
  chmod(open.c_str(), 0755);
  setenv("VELMORA_COM_DIR", open.c_str(), 1);
  EXPECT_EQ("", ComRuntimeFolderW32());
  EXPECT_EQ(E_ACCESSDENIED, CoInitialize(nullptr));
  EXPECT_EQ(-1, ComPumpW32(0)) << "no apartment";
  // A file in the folder's place is refused too; a private folder is made.
  std::string file = dir_.File("file");
  ASSERT_TRUE(WriteWholeFile(file, {1}));
  setenv("VELMORA_COM_DIR", file.c_str(), 1);
  EXPECT_EQ("", ComRuntimeFolderW32());
  std::string fresh = dir_.File("fresh");
  setenv("VELMORA_COM_DIR", fresh.c_str(), 1);
  EXPECT_EQ(fresh, ComRuntimeFolderW32());
  struct stat st;
  ASSERT_EQ(0, stat(fresh.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
}

// The refusal gives the folder's whole mode, the sticky bit with the rest,
// as the modes below say it.
TEST_F(ComTest, RuntimeFolderRefusalGivesTheWholeMode) {
  struct Case {
    mode_t mode;
    std::string says;
  } cases[] = {
      {01777, "is open to other users (mode 1777); it must be private to its owner (mode 700)"},
      {0755, "is open to other users (mode 755); it must be private to its owner (mode 700)"},
      {02770, "is open to other users (mode 2770); it must be private to its owner (mode 700)"},
      {01700, ""},
  };
  for (const Case& c : cases) {
    std::string folder = dir_.File("mode" + std::to_string(c.mode));
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    ASSERT_EQ(0, chmod(folder.c_str(), c.mode));
    setenv("VELMORA_COM_DIR", folder.c_str(), 1);
    std::string named;
    EXPECT_EQ(c.says, ComRuntimeFolderRefusalW32(&named)) << std::oct << c.mode;
    EXPECT_EQ(folder, named);
  }
}

// The debug log names a refused folder with its control characters
// escaped: an escape sequence, a carriage return or a line feed in
// VELMORA_COM_DIR neither reaches a terminal showing the log nor forges a
// line of it.
TEST_F(ComTest, TheLogShowsAFolderNameEscaped) {
  const std::string folder = dir_.File("a\x1b[2Jb\rc\nd");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  ASSERT_EQ(0, chmod(folder.c_str(), 0755));
  const std::string log = dir_.File("log");
  setenv("VELMORA_COM_DIR", folder.c_str(), 1);
  setenv("ZEV_LOG", log.c_str(), 1);
  EXPECT_EQ("", ComRuntimeFolderW32());
  unsetenv("ZEV_LOG");
  std::vector<uint8_t> bytes = ReadWholeFile(log);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ("com: runtime folder refused (not a private folder of this user): " + dir_.path() +
                "/a\\e[2Jb\\rc\\nd\n",
            text);
  for (size_t i = 0; i + 1 < text.size(); ++i)
    EXPECT_TRUE(text[i] >= 0x20 && text[i] < 0x7F) << "byte " << i << " of " << text;
}

// So does the Windows layer's line for a message box, whose text may quote
// a file's name.
TEST_F(ComTest, TheLogShowsAMessageBoxEscaped) {
  const std::string log = dir_.File("log");
  setenv("ZEV_LOG", log.c_str(), 1);
  MessageBoxA(nullptr, "cannot open x\x1b]0;t\a\ny.vqp", "Err\r", 0);
  unsetenv("ZEV_LOG");
  std::vector<uint8_t> bytes = ReadWholeFile(log);
  EXPECT_EQ("message box: Err\\r: cannot open x\\e]0;t\\x07\\ny.vqp\n", std::string(bytes.begin(), bytes.end()));
}

TEST_F(ComTest, CallsAcrossProcessesWithObjectsBothWays) {
  children_.push_back(StartServerChild(comDir_));
  ASSERT_TRUE(WaitForClass());
  ASSERT_EQ(S_OK, CoInitialize(nullptr));
  IUnknown* remote = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(kTestClass, nullptr, CLSCTX_SERVER, IID_IUnknown, reinterpret_cast<void**>(&remote)));
  ComArgs out;
  EXPECT_EQ(S_OK, remote->CallSlot(3, ComArgs().Int(2).Int(40), &out));
  int32_t sum = 0;
  EXPECT_TRUE(out.GetInt(0, &sum));
  EXPECT_EQ(42, sum);
  EXPECT_EQ(E_INVALIDARG, remote->CallSlot(3, ComArgs().Text("x"), &out));
  EXPECT_EQ(E_NOTIMPL, remote->CallSlot(99, ComArgs(), &out));
  void* itf = nullptr;
  EXPECT_EQ(S_OK, remote->QueryInterface(kTestIid, &itf));
  static_cast<IUnknown*>(itf)->Release();
  EXPECT_EQ(E_NOINTERFACE, remote->QueryInterface(IID_IDispatch, &itf));
  // The peer calls our own object back while our call to it is open: the
  // call is served here, on this thread.
  auto* local = new Adder();
  local->AddRef();
  out.Clear();
  EXPECT_EQ(S_OK, remote->CallSlot(4, ComArgs().Object(local), &out));
  EXPECT_TRUE(out.GetInt(0, &sum));
  EXPECT_EQ(42, sum);
  EXPECT_EQ(1, local->calls);
  // A call from another thread is not this apartment's.
  HRESULT other = S_OK;
  std::thread([&] { other = remote->CallSlot(3, ComArgs().Int(1).Int(1), nullptr); }).join();
  EXPECT_EQ(RPC_E_WRONG_THREAD, other);
  remote->Release();
  CoUninitialize();
  EXPECT_LE(local->refs, 1u) << "what was lent is given back";
  local->Release();
}

TEST_F(ComTest, AHungCallTimesOutAndALostPeerFails) {
  children_.push_back(StartServerChild(comDir_));
  ASSERT_TRUE(WaitForClass());
  ASSERT_EQ(S_OK, CoInitialize(nullptr));
  IUnknown* remote = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(kTestClass, nullptr, CLSCTX_SERVER, IID_IUnknown, reinterpret_cast<void**>(&remote)));
  ComSetCallTimeoutW32(300);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RPC_E_TIMEOUT, remote->CallSlot(5, ComArgs(), nullptr));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  kill(children_.back(), SIGKILL);
  waitpid(children_.back(), nullptr, 0);
  children_.pop_back();
  EXPECT_TRUE(FAILED(remote->CallSlot(3, ComArgs().Int(1).Int(2), nullptr)));
  remote->Release();
  CoUninitialize();
}

TEST_F(ComTest, TheRegisteredServerIsStartedWithABoundedWait) {
  ASSERT_EQ(S_OK, CoInitialize(nullptr));
  IUnknown* remote = nullptr;
  EXPECT_EQ(REGDB_E_CLASSNOTREG,
            CoCreateInstance(kTestClass, nullptr, CLSCTX_SERVER, IID_IUnknown, reinterpret_cast<void**>(&remote)));
  // A server that never listens: the wait ends.
  std::string key = "CLSID\\" + GuidToStringW32(kTestClass) + "\\LocalServer";
  std::string script = dir_.File("never_listens.sh");
  ASSERT_TRUE(WriteWholeFile(script, std::vector<uint8_t>({'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n', 'e', 'x',
                                                           'e', 'c', ' ', 's', 'l', 'e', 'e', 'p', ' ', '3', '0', '\n'})));
  chmod(script.c_str(), 0700);
  ASSERT_TRUE(Registry_SetValue(REG_CLASSES_ROOT, key, "", script));
  ComSetServerStartTimeoutW32(300);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CO_E_SERVER_EXEC_FAILURE,
            CoCreateInstance(kTestClass, nullptr, CLSCTX_SERVER, IID_IUnknown, reinterpret_cast<void**>(&remote)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300)) << "it was waited for";
  ComSetServerStartTimeoutW32(10000);
  // A command that ends at once fails at once.
  ASSERT_TRUE(Registry_SetValue(REG_CLASSES_ROOT, key, "", "/bin/false"));
  EXPECT_EQ(CO_E_SERVER_EXEC_FAILURE,
            CoCreateInstance(kTestClass, nullptr, CLSCTX_SERVER, IID_IUnknown, reinterpret_cast<void**>(&remote)));
  CoUninitialize();
  EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG)) << "no server is left running";
}

// Why a class cannot be made names the cause: no server registered, or a
// registry file that cannot be read, which is not taken for a missing
// server.
TEST_F(ComTest, AServerThatCannotBeFoundNamesItsCause) {
  ASSERT_EQ(0, mkdir(dir_.File("folder").c_str(), 0700));
  const std::string cls = GuidToStringW32(kTestClass);
  struct Case {
    std::string registry;
    std::string cause;
  } cases[] = {
      {dir_.File("registry"), "no server is registered for the class " + cls},
      {dir_.File("folder"), "the registry file " + dir_.File("folder") + " cannot be read (Is a directory)"},
  };
  ASSERT_EQ(S_OK, CoInitialize(nullptr));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registry);
    setenv("VELMORA_REGISTRY", c.registry.c_str(), 1);
    IUnknown* remote = nullptr;
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(kTestClass, nullptr, CLSCTX_SERVER, IID_IUnknown, reinterpret_cast<void**>(&remote)));
    EXPECT_EQ(c.cause, ComLastFailureW32());
  }
  CoUninitialize();
}

// A client of another user: it keeps the right to pass the folder's
// permissions (as root may) but connects with uid 65534, so only the
// peer check can turn it away.
TEST_F(ComTest, APeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  ASSERT_EQ(S_OK, CoInitialize(nullptr));
  std::string endpoint = ComEndpointW32();
  auto* local = new Adder();
  local->AddRef();
  int pipefd[2];
  ASSERT_EQ(0, pipe(pipefd));
  pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    prctl(PR_SET_KEEPCAPS, 1);
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    data[0].effective = data[0].permitted = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    syscall(SYS_capset, &header, data);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, endpoint.c_str(), sizeof addr.sun_path - 1);
    char verdict = 'n';  // n: could not connect; c: connected
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      verdict = 'c';
      // A well-formed call to object 0; a refused peer gets no answer.
      ComMessage m;
      m.type = ComMessage::kCall;
      m.callId = 1;
      m.slot = 1;
      m.values.push_back(ComMessage::Value{ComArgs::kText, 0, 0.0, GuidToStringW32(kTestClass)});
      m.values.push_back(ComMessage::Value{ComArgs::kText, 0, 0.0, GuidToStringW32(IID_IUnknown)});
      std::vector<uint8_t> bytes = ComMessage_Encode(m);
      send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      timeval tv{3, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      uint8_t reply[64];
      ssize_t n = recv(fd, reply, sizeof reply, 0);
      verdict = n > 0 ? 'a' : 'r';  // a: answered; r: refused (closed)
    }
    write(pipefd[1], &verdict, 1);
    _exit(0);
  }
  close(pipefd[1]);
  char verdict = 0;
  // Serve while the child tries.
  for (int i = 0; i < 100 && verdict == 0; ++i) {
    ComPumpW32(50);
    pollfd p{pipefd[0], POLLIN, 0};
    if (poll(&p, 1, 0) > 0) read(pipefd[0], &verdict, 1);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(pipefd[0]);
  CoUninitialize();
  local->Release();
  if (verdict == 'n') GTEST_SKIP() << "this system keeps the child from the socket";
  EXPECT_EQ('r', verdict) << "a peer of uid 65534 was answered";
}

// A socket bound at path; listening when listen is set. Its descriptor
// (closed at once when closeIt is set, leaving the file behind).
int BindAt(const std::string& path, bool listening, bool closeIt) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || (listening && listen(fd, 4) != 0)) {
    if (fd >= 0) close(fd);
    return -1;
  }
  if (closeIt) {
    close(fd);
    return 0;
  }
  return fd;
}

// A process killed with its apartment and a class of its own registered
// leaves both sockets; the next CoInitialize removes them, and nothing that
// a process which runs listens on, nor anything not of its making.
TEST_F(ComTest, SocketsOfKilledProcessesGoWhenASessionStarts) {
  const CLSID kOtherClass = {0x55556666, 0x7777, 0x8888, {1, 2, 3, 4, 5, 6, 7, 8}};
  children_.push_back(StartServerChild(comDir_));
  ASSERT_TRUE(WaitForClass());
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  pid_t killed = fork();
  if (killed == 0) {
    static AdderFactory factory;
    uint32_t cookie;
    if (FAILED(CoInitialize(nullptr)) ||
        FAILED(CoRegisterClassObject(kOtherClass, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
      _exit(3);
    write(ready[1], "r", 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char r = 0;
  ASSERT_EQ(1, read(ready[0], &r, 1));
  close(ready[0]);
  kill(killed, SIGKILL);
  waitpid(killed, nullptr, 0);
  const std::string dead = std::to_string(killed), self = std::to_string(getpid());
  // What the killed process left.
  const std::string gone[] = {comDir_ + "/p" + dead + "-0.sock", comDir_ + "/" + GuidToStringW32(kOtherClass) + ".sock"};
  for (const std::string& path : gone) {
    struct stat st;
    ASSERT_EQ(0, lstat(path.c_str(), &st)) << path;
  }
  // What must stay: a name of the dead process's that a running process
  // listens on, this process's own socket that does not listen yet, the
  // running server's class, a file that is no socket, a link, a name not
  // of ours, and (as root) a socket of another user.
  std::vector<std::string> kept = {comDir_ + "/p" + dead + "-1.sock", comDir_ + "/p" + self + "-9.sock",
                                   comDir_ + "/" + GuidToStringW32(kTestClass) + ".sock", comDir_ + "/p" + dead + "-2.sock",
                                   comDir_ + "/p" + dead + "-3.sock", comDir_ + "/stray.sock"};
  int listening = BindAt(kept[0], true, false);
  ASSERT_GE(listening, 0);
  int bound = BindAt(kept[1], false, false);
  ASSERT_GE(bound, 0);
  ASSERT_TRUE(WriteWholeFile(kept[3], {1}));
  ASSERT_EQ(0, symlink(gone[0].c_str(), kept[4].c_str()));
  ASSERT_EQ(0, BindAt(kept[5], false, true));
  if (geteuid() == 0) {
    kept.push_back(comDir_ + "/p" + dead + "-4.sock");
    ASSERT_EQ(0, BindAt(kept.back(), false, true));
    ASSERT_EQ(0, lchown(kept.back().c_str(), 65534, 65534));
  }
  ASSERT_EQ(S_OK, CoInitialize(nullptr));
  for (const std::string& path : gone) {
    struct stat st;
    EXPECT_NE(0, lstat(path.c_str(), &st)) << path << " was left";
  }
  for (const std::string& path : kept) {
    struct stat st;
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << path << " was removed";
  }
  // The running server still answers.
  IUnknown* remote = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(kTestClass, nullptr, CLSCTX_SERVER, IID_IUnknown, reinterpret_cast<void**>(&remote)));
  ComArgs out;
  EXPECT_EQ(S_OK, remote->CallSlot(3, ComArgs().Int(1).Int(2), &out));
  remote->Release();
  CoUninitialize();
  close(listening);
  close(bound);
}

TEST_F(ComTest, MessagesFromAPeerAreChecked) {
  ComMessage m;
  m.type = ComMessage::kCall;
  m.callId = 7;
  m.objectId = 3;
  m.slot = 26;
  m.values.push_back(ComMessage::Value{ComArgs::kInt, -5});
  ComMessage::Value d{ComArgs::kDouble};
  d.d = 1.5;
  m.values.push_back(d);
  m.values.push_back(ComMessage::Value{ComArgs::kText, 0, 0.0, "name"});
  m.values.push_back(ComMessage::Value{ComArgs::kObject, 0, 0.0, "/run/x.sock", 9});
  std::vector<uint8_t> bytes = ComMessage_Encode(m);
  ComMessage got;
  ASSERT_TRUE(ComMessage_Parse(bytes.data(), bytes.size(), &got));
  EXPECT_EQ(26u, got.slot);
  ASSERT_EQ(4u, got.values.size());
  EXPECT_EQ(-5, got.values[0].i);
  EXPECT_EQ(1.5, got.values[1].d);
  EXPECT_EQ("name", got.values[2].s);
  EXPECT_EQ(9u, got.values[3].id);
  // Every truncation fails, as do a longer buffer and a bad magic.
  for (size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(ComMessage_Parse(bytes.data(), n, &got)) << n;
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(ComMessage_Parse(longer.data(), longer.size(), &got));
  std::vector<uint8_t> bad = bytes;
  bad[0] ^= 1;
  EXPECT_FALSE(ComMessage_Parse(bad.data(), bad.size(), &got));
  // A header announcing more than a message may hold is refused early.
  bad = bytes;
  bad[20] = 0xFF, bad[21] = 0xFF, bad[22] = 0xFF, bad[23] = 0x7F;
  uint32_t length;
  EXPECT_FALSE(ComMessage_PayloadLength(bad.data(), &length));
  // Too many values, an unknown kind, a text longer than it may be.
  ComMessage many = m;
  many.values.assign(ComArgs::kMaxValues + 1, ComMessage::Value{ComArgs::kInt});
  bytes = ComMessage_Encode(many);
  EXPECT_FALSE(ComMessage_Parse(bytes.data(), bytes.size(), &got));
  ComMessage text = m;
  text.values.assign(1, ComMessage::Value{ComArgs::kText, 0, 0.0, std::string(ComArgs::kMaxText + 1, 'x')});
  bytes = ComMessage_Encode(text);
  EXPECT_FALSE(ComMessage_Parse(bytes.data(), bytes.size(), &got));
  ComMessage kind = m;
  kind.values.resize(1);
  bytes = ComMessage_Encode(kind);
  bytes[kComHeaderSize + 4] = 9;
  EXPECT_FALSE(ComMessage_Parse(bytes.data(), bytes.size(), &got));
}

}  // namespace
