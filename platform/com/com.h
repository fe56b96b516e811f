// COM and OLE Automation as the host plug-ins use them, on POSIX.
//
// Objects talk across processes by a small RPC over AF_UNIX stream sockets.
// Choices made here (the calls behave as COM's do where the plug-ins look):
//
// - The runtime folder holds every socket: $VELMORA_COM_DIR, else
//   $XDG_RUNTIME_DIR/velmora-com, else /tmp/velmora-com-<uid>. It is made
//   with mode 0700; a folder that is not ours, not a directory or open to
//   group or others is refused: CoInitialize then fails with
//   E_ACCESSDENIED and nothing listens.
// - CoInitialize first removes what processes that are gone left there
//   (killed, they could not): an apartment's socket whose process no longer
//   runs and nobody listens on, and a class's socket nobody listens on.
// - Every accepted or made connection checks the peer's user id
//   (SO_PEERCRED); a peer of another user is dropped before a byte of it is
//   read, and a call to it fails.
// - An apartment is the thread that called CoInitialize: it listens on
//   <folder>/p<pid>.sock, and a class registered for a local server also on
//   <folder>/<class id>.sock. Incoming calls run only on that thread: while
//   one of its own calls waits for its answer, and in ComPumpW32.
// - CoCreateInstance looks for the class in this process, then at its
//   socket, and when none listens starts the command of the registry key
//   HKEY_CLASSES_ROOT\CLSID\{id}\LocalServer (split at spaces, with
//   "-Embedding" appended) and waits for the socket, at most
//   ComServerStartTimeoutW32 milliseconds (default 10000); a server not up
//   by then is killed.
// - An outgoing call waits at most ComCallTimeoutW32 milliseconds (default
//   15000) and then fails with RPC_E_TIMEOUT; a lost peer gives
//   RPC_E_DISCONNECTED; a call from a thread other than the apartment's
//   gives RPC_E_WRONG_THREAD.
// - Methods are reached by their slot number (CallSlot): a local object maps
//   slots to its methods; a proxy sends the slot and the arguments. Slot 0 of
//   a proxy is its object's QueryInterface.
// - BSTR and the ANSI code page: a BSTR holds wchar_t units; the ANSI
//   conversions map bytes 0..255 to the units 0..255 one to one (Latin-1),
//   and units above 255 to '?'.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

typedef int32_t HRESULT;
typedef uint32_t ULONG;
typedef int BOOL;
typedef wchar_t OLECHAR;
typedef OLECHAR* BSTR;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002);
constexpr HRESULT E_POINTER = HRESULT(0x80004003);
constexpr HRESULT E_FAIL = HRESULT(0x80004005);
constexpr HRESULT E_ACCESSDENIED = HRESULT(0x80070005);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000E);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = HRESULT(0x80040110);
constexpr HRESULT REGDB_E_CLASSNOTREG = HRESULT(0x80040154);
constexpr HRESULT CO_E_NOTINITIALIZED = HRESULT(0x800401F0);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = HRESULT(0x80080005);
constexpr HRESULT RPC_E_DISCONNECTED = HRESULT(0x80010108);
constexpr HRESULT RPC_E_WRONG_THREAD = HRESULT(0x8001010E);
constexpr HRESULT RPC_E_TIMEOUT = HRESULT(0x8001011F);
constexpr HRESULT RPC_E_INVALID_DATA = HRESULT(0x8001010F);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = HRESULT(0x8002801D);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = HRESULT(0x80029C4A);
inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

struct GUID {
  uint32_t Data1;
  uint16_t Data2, Data3;
  uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFIID;
typedef const GUID& REFCLSID;
bool operator==(const GUID& a, const GUID& b);
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string GuidToStringW32(const GUID& g);
// Parses that form (either case); false for anything else.
bool GuidFromStringW32(const std::string& text, GUID* g);

extern const IID IID_IUnknown;
extern const IID IID_IClassFactory;
extern const IID IID_IDispatch;

class ComArgs;

class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // A call by slot number (see above). Objects not reachable by slot answer
  // E_NOTIMPL.
  virtual HRESULT CallSlot(uint32_t slot, const ComArgs& in, ComArgs* out) { return E_NOTIMPL; }

 protected:
  virtual ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};

// Type information: present or not, nothing more is read of it here.
class ITypeInfo : public IUnknown {};
class ITypeLib : public IUnknown {
 public:
  virtual HRESULT GetTypeInfoOfGuid(REFIID iid, ITypeInfo** out) = 0;
};

// The values of one call, in order: 32-bit integers, doubles, texts (bytes)
// and objects (held with a reference while in the list).
class ComArgs {
 public:
  enum Kind : uint8_t { kInt = 1, kDouble = 2, kText = 3, kObject = 4 };
  ComArgs() = default;
  ComArgs(const ComArgs& other);
  ComArgs& operator=(const ComArgs& other);
  ~ComArgs();
  ComArgs& Int(int32_t v);
  ComArgs& Double(double v);
  ComArgs& Text(const std::string& v);
  ComArgs& Object(IUnknown* v);
  size_t Count() const { return values_.size(); }
  Kind KindAt(size_t i) const { return values_[i].kind; }
  // False when the value is missing or of another kind.
  bool GetInt(size_t i, int32_t* v) const;
  bool GetDouble(size_t i, double* v) const;
  bool GetText(size_t i, std::string* v) const;
  // The object without a new reference (it lives as long as the list).
  bool GetObject(size_t i, IUnknown** v) const;
  void Clear();

  static constexpr size_t kMaxValues = 64;
  static constexpr size_t kMaxText = 65536;

 private:
  struct Value {
    Kind kind;
    int32_t i = 0;
    double d = 0.0;
    std::string s;
    IUnknown* obj = nullptr;
  };
  std::vector<Value> values_;
};

// Apartment.
enum : uint32_t { COINIT_APARTMENTTHREADED = 2 };
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, uint32_t model);
void CoUninitialize();
enum : uint32_t { CLSCTX_INPROC_SERVER = 1, CLSCTX_LOCAL_SERVER = 4, CLSCTX_SERVER = 5 };
enum : uint32_t { REGCLS_SINGLEUSE = 0, REGCLS_MULTIPLEUSE = 1 };
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, uint32_t context, uint32_t flags, uint32_t* cookie);
HRESULT CoRevokeClassObject(uint32_t cookie);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid, void** out);

// Serves incoming calls on the apartment's thread until one was served or
// timeoutMs passed (calls that have arrived are served even at 0); answers
// how many were served (-1 off the apartment's thread or without COM).
int ComPumpW32(int timeoutMs);
void ComSetCallTimeoutW32(int ms);
int ComCallTimeoutW32();
void ComSetServerStartTimeoutW32(int ms);
// The runtime folder as the rules above name it (made if missing); empty
// when it is refused.
std::string ComRuntimeFolderW32();
// Why the runtime folder is refused, as words that follow its name ("is
// open to other users ..."); empty when it is usable. folder receives its
// path either way.
std::string ComRuntimeFolderRefusalW32(std::string* folder);
// Why the last CoCreateInstance that had to reach another process failed,
// as words ("no server is registered for the class {...}", "the registry
// file F cannot be read (Is a directory)", "the server
// /bin/x could not be started (No such file or directory)", "... did not
// start in time"); empty while none failed.
std::string ComLastFailureW32();
// This apartment's own socket (empty without COM).
std::string ComEndpointW32();
// Objects this process lends to peers (tests).
int ComExportCountW32();

// BSTR.
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length);
void SysFreeString(BSTR text);
uint32_t SysStringLen(BSTR text);
// ANSI (Latin-1 here) to and from wide text; answer what was written with
// the NUL, 0 when it does not fit (out then holds an empty text).
int MultiByteToWideChar(uint32_t codePage, uint32_t flags, const char* in, int inLength, OLECHAR* out, int outSize);
int WideCharToMultiByte(uint32_t codePage, uint32_t flags, const OLECHAR* in, int inLength, char* out, int outSize,
                        const char* defaultChar, BOOL* usedDefault);
enum : uint32_t { CP_ACP = 0 };
BSTR BstrFromAnsiW32(const std::string& text);
std::string AnsiFromBstrW32(BSTR text);

// Type libraries: LoadRegTypeLib finds a library registered under
// HKEY_CLASSES_ROOT\TypeLib\{id}\<major>.<minor>\<lcid>\win32 whose file
// exists; LoadTypeLib opens a library file that exists.
HRESULT LoadRegTypeLib(REFIID libid, uint16_t major, uint16_t minor, uint32_t lcid, ITypeLib** out);
HRESULT LoadTypeLib(const OLECHAR* path, ITypeLib** out);

// The RPC's messages, as read from a peer. Exposed for the fuzz target.
struct ComMessage {
  enum Type : uint8_t { kCall = 1, kReply = 2, kRelease = 3 };
  Type type = kCall;
  uint32_t callId = 0;
  uint32_t objectId = 0;
  uint32_t slot = 0;      // calls
  HRESULT result = S_OK;  // replies
  // Values with objects still as references: (endpoint, object id).
  struct Value {
    ComArgs::Kind kind;
    int32_t i = 0;
    double d = 0.0;
    std::string s;  // text, or the endpoint of an object
    uint32_t id = 0;
  };
  std::vector<Value> values;
};
constexpr size_t kComHeaderSize = 24;
constexpr uint32_t kComMaxPayload = 1u << 20;
// The payload length a header announces; false when the header is not one
// of ours or announces too much.
bool ComMessage_PayloadLength(const uint8_t* header, uint32_t* length);
// Parses one whole message (header and payload); false for anything
// malformed.
bool ComMessage_Parse(const uint8_t* data, size_t size, ComMessage* out);
std::vector<uint8_t> ComMessage_Encode(const ComMessage& message);
