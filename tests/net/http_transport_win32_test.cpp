// The WinHTTP transport, proxy settings and proxy credentials on Windows
// (run under wine): the server-text split, steps out of order, real
// exchanges against a scripted server on 127.0.0.1 in this process (also
// acting as a proxy that asks for credentials), the credential manager and
// the dialog without a display.
#include <winsock2.h>
// winsock2.h before windows.h, which would pull in the old winsock.
#include <windows.h>
// windows.h first: wincred.h relies on it.
#include <gtest/gtest.h>
#include <wincred.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/http_transport.h"
#include "net/proxy_credentials.h"
#include "net/proxy_settings.h"

namespace vorneth {
namespace {

constexpr uint32_t kAllTls = kTls10 | kTls11 | kTls12 | kTls13;
// Bounds for the loops below: no body here needs more reads.
constexpr int kMaxReads = 1000;
constexpr int kServerPollMs = 50;
constexpr int kServerPolls = 200;  // 10 s without a connection ends the server

// Answers one connection after another with the next scripted response,
// closing each connection after it, and keeps the head of every request.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<std::string> responses) : m_responses(std::move(responses)) {
    WSADATA data;
    m_winsock = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (m_listener == INVALID_SOCKET || bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(m_listener, 4) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_listener != INVALID_SOCKET) closesocket(m_listener);
    if (m_winsock) WSACleanup();
  }

  uint16_t port() const { return m_port; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  // How many requests have been answered (or are being answered) so far.
  size_t Answered() const { return m_answered; }
  // The request heads received; call after the exchange is over.
  std::vector<std::string> Requests() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    return m_requests;
  }

 private:
  void Serve() {
    for (const std::string& response : m_responses) {
      const SOCKET client = Accept();
      if (client == INVALID_SOCKET) return;
      m_requests.push_back(ReadHead(client));
      ++m_answered;
      send(client, response.data(), static_cast<int>(response.size()), 0);
      shutdown(client, SD_SEND);
      closesocket(client);
    }
  }

  SOCKET Accept() {
    for (int poll = 0; poll < kServerPolls && !m_stop; ++poll) {
      fd_set ready;
      FD_ZERO(&ready);
      FD_SET(m_listener, &ready);
      timeval wait = {0, kServerPollMs * 1000};
      if (select(0, &ready, nullptr, nullptr, &wait) == 1) return accept(m_listener, nullptr, nullptr);
    }
    return INVALID_SOCKET;
  }

  static std::string ReadHead(SOCKET client) {
    std::string head;
    char chunk[1024];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const int got = recv(client, chunk, sizeof chunk, 0);
      if (got <= 0) break;
      head.append(chunk, static_cast<size_t>(got));
    }
    return head;
  }

  std::vector<std::string> m_responses;
  bool m_winsock = false;
  SOCKET m_listener = INVALID_SOCKET;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<size_t> m_answered{0};    // requests whose answer is on its way
  std::vector<std::string> m_requests;  // written by the server thread until it is joined
  std::thread m_thread;
};

std::string Response(const std::string& statusLine, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + statusLine + "\r\n" + headers + "Connection: close\r\n\r\n" + body;
}

// Opens session, connection and request to `origin` (through `proxy` when
// not empty) as the download client does.
void OpenGet(HttpTransport& transport, const std::string& origin, const std::string& path,
             const std::string& proxy = "") {
  ServerParts parts;
  ASSERT_EQ(transport.CrackServer(origin, parts), kHttpOk);
  ASSERT_EQ(transport.OpenSession("Vorneth-UserAgent", proxy, ""), kHttpOk);
  ASSERT_EQ(transport.SetSecureProtocols(kAllTls), kHttpOk);
  ASSERT_EQ(transport.Connect(parts.m_host, parts.m_port), kHttpOk);
  ASSERT_EQ(transport.OpenRequest(path, false), kHttpOk);
  ASSERT_EQ(transport.SetAutoLogonPolicyLow(), kHttpOk);
}

// Reads the body to its end; the error of the step that failed, if any.
HttpError ReadBody(HttpTransport& transport, std::string& body) {
  for (int reads = 0; reads < kMaxReads; ++reads) {
    size_t available = 0;
    if (const HttpError error = transport.QueryDataAvailable(available); error != kHttpOk) return error;
    if (available == 0) return kHttpOk;
    std::string chunk(available, '\0');
    size_t read = 0;
    if (const HttpError error = transport.ReadData(reinterpret_cast<uint8_t*>(chunk.data()), available, read);
        error != kHttpOk) {
      return error;
    }
    body.append(chunk, 0, read);
  }
  return kHttpErrorInternal;
}

TEST(WinHttpTransportTest, CrackServerTakesHostPortAndSchemeAsWritten) {
  const auto transport = CreateHttpTransport();
  ServerParts parts;
  ASSERT_EQ(transport->CrackServer("http://127.0.0.1:8080", parts), kHttpOk);
  EXPECT_EQ(parts.m_scheme, "http");
  EXPECT_EQ(parts.m_host, "127.0.0.1");
  EXPECT_EQ(parts.m_port, 8080);
  ASSERT_EQ(transport->CrackServer("https://downloads.example", parts), kHttpOk);
  EXPECT_EQ(parts.m_scheme, "https");
  EXPECT_EQ(parts.m_host, "downloads.example");
  EXPECT_EQ(parts.m_port, 443);
  // Capitals split like the lower-case scheme and keep their spelling (the
  // client decides TLS on the text, not here).
  ASSERT_EQ(transport->CrackServer("HTTPS://Downloads.Example", parts), kHttpOk);
  EXPECT_EQ(parts.m_scheme, "HTTPS");
  EXPECT_EQ(parts.m_port, 443);
}

TEST(WinHttpTransportTest, CrackServerRefusesWhatIsNoHttpServer) {
  const auto transport = CreateHttpTransport();
  ServerParts parts;
  EXPECT_EQ(transport->CrackServer("ftp://files.example", parts), kHttpErrorUnrecognizedScheme);
  EXPECT_NE(transport->CrackServer("downloads.example", parts), kHttpOk);
  EXPECT_NE(transport->CrackServer("", parts), kHttpOk);
  EXPECT_NE(transport->CrackServer("http://", parts), kHttpOk);
  EXPECT_NE(transport->CrackServer("http://host:99999", parts), kHttpOk);
  EXPECT_NE(transport->CrackServer("http://bad\xff.example", parts), kHttpOk);
}

TEST(WinHttpTransportTest, StepsOutOfOrderFailWithTheHandleStateError) {
  const auto transport = CreateHttpTransport();
  uint8_t byte = 0;
  size_t count = 0;
  uint32_t status = 0;
  std::optional<uint64_t> length;
  const SecretText none;
  EXPECT_EQ(transport->SetSecureProtocols(kAllTls), kHttpErrorIncorrectHandleState);
  EXPECT_EQ(transport->Connect("127.0.0.1", 80), kHttpErrorIncorrectHandleState);
  EXPECT_EQ(transport->OpenRequest("/", false), kHttpErrorIncorrectHandleState);
  EXPECT_EQ(transport->AddRequestHeader("Accept: */*"), kHttpErrorIncorrectHandleState);
  EXPECT_EQ(transport->SetAutoLogonPolicyLow(), kHttpErrorIncorrectHandleState);
  EXPECT_EQ(transport->SetProxyCredentials(ProxyAuthScheme::kNtlm, none, none), kHttpErrorIncorrectHandleState);
  EXPECT_EQ(transport->SendRequest(), kHttpErrorIncorrectHandleState);
  EXPECT_EQ(transport->ReceiveResponse(), kHttpErrorIncorrectHandleState);

  // With a request open but not sent, nothing of a response can be read.
  ASSERT_EQ(transport->OpenSession("Vorneth-UserAgent", "", ""), kHttpOk);
  EXPECT_EQ(transport->OpenSession("Vorneth-UserAgent", "", ""), kHttpErrorIncorrectHandleState);
  EXPECT_EQ(transport->OpenRequest("/", false), kHttpErrorIncorrectHandleState);
  ASSERT_EQ(transport->Connect("127.0.0.1", 80), kHttpOk);
  ASSERT_EQ(transport->OpenRequest("/", false), kHttpOk);
  EXPECT_EQ(transport->QueryStatusCode(status), kHttpErrorIncorrectHandleState);
  EXPECT_EQ(transport->QueryContentLength(length), kHttpErrorIncorrectHandleState);
  EXPECT_EQ(transport->QueryDataAvailable(count), kHttpErrorIncorrectHandleState);
  EXPECT_EQ(transport->ReadData(&byte, 1, count), kHttpErrorIncorrectHandleState);
}

TEST(WinHttpTransportTest, SendToAClosedPortFailsWithTheConnectError) {
  // A port that was just in use on loopback and is closed now.
  uint16_t port = 0;
  {
    ScriptedServer server({});
    port = server.port();
    ASSERT_NE(port, 0);
  }
  const auto transport = CreateHttpTransport();
  OpenGet(*transport, "http://127.0.0.1:" + std::to_string(port), "/");
  EXPECT_EQ(transport->SendRequest(), kHttpErrorCannotConnect);
}

TEST(WinHttpTransportTest, ExchangeSendsTheRequestAsGivenAndReadsTheBody) {
  ScriptedServer server({Response("200 OK", "Content-Length: 11\r\n", "hello world")});
  ASSERT_NE(server.port(), 0);
  const auto transport = CreateHttpTransport();
  OpenGet(*transport, server.origin(), "/addons/Tool.PKG?v=1&x=%20");
  ASSERT_EQ(transport->AddRequestHeader("Accept: application/octet-stream"), kHttpOk);
  ASSERT_EQ(transport->SetProxyCredentials(ProxyAuthScheme::kNtlm, SecretText(), SecretText()), kHttpOk);
  ASSERT_EQ(transport->SendRequest(), kHttpOk);
  ASSERT_EQ(transport->ReceiveResponse(), kHttpOk);
  uint32_t status = 0;
  ASSERT_EQ(transport->QueryStatusCode(status), kHttpOk);
  EXPECT_EQ(status, 200u);
  std::optional<uint64_t> length;
  ASSERT_EQ(transport->QueryContentLength(length), kHttpOk);
  EXPECT_EQ(length, 11u);
  std::string body;
  EXPECT_EQ(ReadBody(*transport, body), kHttpOk);
  EXPECT_EQ(body, "hello world");

  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("GET /addons/Tool.PKG?v=1&x=%20 HTTP/1.1\r\n", 0), 0u) << requests[0];
  EXPECT_NE(requests[0].find("User-Agent: Vorneth-UserAgent\r\n"), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("Accept: application/octet-stream\r\n"), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("Host: 127.0.0.1:" + std::to_string(server.port())), std::string::npos);
}

TEST(WinHttpTransportTest, StatusWithoutLengthAndAnEmptyBody) {
  ScriptedServer server({Response("404 Not Found", "", "")});
  const auto transport = CreateHttpTransport();
  OpenGet(*transport, server.origin(), "/missing.pkg");
  ASSERT_EQ(transport->SendRequest(), kHttpOk);
  ASSERT_EQ(transport->ReceiveResponse(), kHttpOk);
  uint32_t status = 0;
  ASSERT_EQ(transport->QueryStatusCode(status), kHttpOk);
  EXPECT_EQ(status, 404u);
  std::optional<uint64_t> length = 7;
  ASSERT_EQ(transport->QueryContentLength(length), kHttpOk);
  EXPECT_FALSE(length.has_value());
  std::string body;
  EXPECT_EQ(ReadBody(*transport, body), kHttpOk);
  EXPECT_EQ(body, "");
}

// What arrives of a body cut short is handed out; whether the system calls
// its end a failure is its own (wine does not), the client compares the
// body with its length.
TEST(WinHttpTransportTest, BodyShorterThanItsLengthHandsOutWhatArrived) {
  ScriptedServer server({Response("200 OK", "Content-Length: 100\r\n", "only part of it")});
  const auto transport = CreateHttpTransport();
  OpenGet(*transport, server.origin(), "/cut.pkg");
  ASSERT_EQ(transport->SendRequest(), kHttpOk);
  ASSERT_EQ(transport->ReceiveResponse(), kHttpOk);
  std::optional<uint64_t> length;
  ASSERT_EQ(transport->QueryContentLength(length), kHttpOk);
  EXPECT_EQ(length, 100u);
  std::string body;
  (void)ReadBody(*transport, body);
  EXPECT_EQ(body, "only part of it");
}

// What WinHTTP sends to a proxy that asks for credentials, pass by pass:
// every send after a 407 is one more request, with the credentials set
// before it.
TEST(WinHttpTransportTest, ProxyChallengeIsAnsweredWithTheCredentialsOfEachPass) {
  const std::string challenge = Response("407 Proxy Authentication Required",
                                         "Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n", "");
  ScriptedServer proxy({challenge, challenge, Response("200 OK", "Content-Length: 2\r\n", "ok")});
  ASSERT_NE(proxy.port(), 0);
  const auto transport = CreateHttpTransport();
  OpenGet(*transport, "http://downloads.example", "/a.pkg", "127.0.0.1:" + std::to_string(proxy.port()));
  uint32_t status = 0;
  // Pass 1: the user's logon, which a Basic-only proxy does not take.
  ASSERT_EQ(transport->SetProxyCredentials(ProxyAuthScheme::kNtlm, SecretText(), SecretText()), kHttpOk);
  ASSERT_EQ(transport->SendRequest(), kHttpOk);
  ASSERT_EQ(transport->ReceiveResponse(), kHttpOk);
  ASSERT_EQ(transport->QueryStatusCode(status), kHttpOk);
  EXPECT_EQ(status, 407u);
  EXPECT_EQ(proxy.Answered(), 1u);
  // Pass 2: Basic with a user name and password.
  ASSERT_EQ(transport->SetProxyCredentials(ProxyAuthScheme::kBasic, SecretText("proxy user"), SecretText("pa:ss")),
            kHttpOk);
  ASSERT_EQ(transport->SendRequest(), kHttpOk);
  ASSERT_EQ(transport->ReceiveResponse(), kHttpOk);
  ASSERT_EQ(transport->QueryStatusCode(status), kHttpOk);

  EXPECT_EQ(status, 200u);
  // The Basic pass may reach the proxy twice (wine first sends without the
  // credentials and answers the challenge by itself); only the last
  // request carries them.
  const std::vector<std::string> requests = proxy.Requests();
  ASSERT_GE(requests.size(), 2u);
  ASSERT_LE(requests.size(), 3u);
  for (size_t i = 0; i + 1 < requests.size(); ++i) {
    EXPECT_EQ(requests[i].find("Proxy-Authorization:"), std::string::npos) << requests[i];
  }
  EXPECT_EQ(requests[0].rfind("GET http://downloads.example", 0), 0u) << requests[0];
  // "proxy user:pa:ss"
  EXPECT_NE(requests.back().find("Proxy-Authorization: Basic cHJveHkgdXNlcjpwYTpzcw==\r\n"), std::string::npos)
      << requests.back();
}

// The client's five passes against a proxy that never lets the request
// through. Each send is one request, except where the system answers a
// challenge by itself: WinHTTP may re-send once with the Basic credentials
// set for that send (wine does), so five sends reach the proxy at most ten
// times. Basic without a user name (after a cancelled dialog) is no
// failure and sends nothing by itself.
TEST(WinHttpTransportTest, FivePassesAgainstAProxyThatAlwaysAsks) {
  const std::string challenge =
      Response("407 Proxy Authentication Required",
               "Proxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n", "");
  ScriptedServer proxy(std::vector<std::string>(10, challenge));
  ASSERT_NE(proxy.port(), 0);
  const auto transport = CreateHttpTransport();
  OpenGet(*transport, "http://downloads.example", "/a.pkg", "127.0.0.1:" + std::to_string(proxy.port()));
  struct Pass {
    ProxyAuthScheme m_scheme;
    const char* m_user;
    const char* m_password;
  };
  const Pass passes[] = {{ProxyAuthScheme::kNtlm, "", ""},
                         {ProxyAuthScheme::kNtlm, "stored", "spw"},
                         {ProxyAuthScheme::kBasic, "stored", "spw"},
                         {ProxyAuthScheme::kNtlm, "prompted", "ppw"},
                         {ProxyAuthScheme::kBasic, "prompted", "ppw"}};
  for (const Pass& pass : passes) {
    SCOPED_TRACE(pass.m_user);
    ASSERT_EQ(transport->SetProxyCredentials(pass.m_scheme, SecretText(pass.m_user), SecretText(pass.m_password)),
              kHttpOk);
    ASSERT_EQ(transport->SendRequest(), kHttpOk);
    ASSERT_EQ(transport->ReceiveResponse(), kHttpOk);
    uint32_t status = 0;
    ASSERT_EQ(transport->QueryStatusCode(status), kHttpOk);
    EXPECT_EQ(status, 407u);
  }
  const size_t answered = proxy.Answered();
  EXPECT_EQ(transport->SetProxyCredentials(ProxyAuthScheme::kBasic, SecretText(), SecretText()), kHttpOk);

  const std::vector<std::string> requests = proxy.Requests();
  EXPECT_EQ(requests.size(), answered);
  EXPECT_GE(requests.size(), 5u);
  EXPECT_LE(requests.size(), 10u);
  // The first pass offers no credentials to a proxy (no logon to give
  // here); the stored Basic credentials reach it ("stored:spw").
  EXPECT_EQ(requests[0].find("Proxy-Authorization:"), std::string::npos) << requests[0];
  bool storedSent = false;
  for (const std::string& request : requests) {
    storedSent = storedSent || request.find("Proxy-Authorization: Basic c3RvcmVkOnNwdw==\r\n") != std::string::npos;
  }
  EXPECT_TRUE(storedSent);
}

// A generic credential named by a target only this test uses, removed again
// at the end.
class StoredCredentialTest : public ::testing::Test {
 protected:
  static constexpr const wchar_t* kTarget = L"vorneth-test-proxy.invalid:3128";

  void Store(const wchar_t* user, const void* blob, DWORD size) {
    CREDENTIALW credential = {};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t*>(kTarget);
    credential.UserName = const_cast<wchar_t*>(user);
    credential.CredentialBlob = static_cast<BYTE*>(const_cast<void*>(blob));
    credential.CredentialBlobSize = size;
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();
  }
  void TearDown() override { CredDeleteW(kTarget, CRED_TYPE_GENERIC, 0); }
};

TEST_F(StoredCredentialTest, ReadsUserAndUtf16PasswordOfTheTarget) {
  const wchar_t password[] = L"p\u00e4ss w\u00f6rd";
  Store(L"CORP\\j\u00fcrgen", password, sizeof password - sizeof(wchar_t));
  SecretText user;
  SecretText secret;
  ASSERT_TRUE(ReadStoredProxyCredential("vorneth-test-proxy.invalid:3128", user, secret));
  EXPECT_EQ(user.view(), "CORP\\j\xc3\xbcrgen");
  EXPECT_EQ(secret.view(), "p\xc3\xa4ss w\xc3\xb6rd");

  EXPECT_FALSE(ReadStoredProxyCredential("vorneth-test-proxy.invalid:3129", user, secret));
  EXPECT_TRUE(user.empty());
  EXPECT_TRUE(secret.empty());
  EXPECT_FALSE(ReadStoredProxyCredential("", user, secret));
}

TEST_F(StoredCredentialTest, PasswordBlobsThatAreNoUtf16AreTakenAsTheyAre) {
  Store(L"user", "odd", 3);
  SecretText user;
  SecretText secret;
  ASSERT_TRUE(ReadStoredProxyCredential("vorneth-test-proxy.invalid:3128", user, secret));
  EXPECT_EQ(secret.view(), "odd");
  // An unpaired surrogate: no UTF-16 text.
  const uint8_t surrogate[] = {0x00, 0xD8, 0x41, 0x00};
  Store(L"user", surrogate, sizeof surrogate);
  ASSERT_TRUE(ReadStoredProxyCredential("vorneth-test-proxy.invalid:3128", user, secret));
  EXPECT_EQ(secret.view(), std::string_view(reinterpret_cast<const char*>(surrogate), sizeof surrogate));
  // A terminator stored with the text ends it, as it would for the system.
  Store(L"user", L"pw\0junk", 14);
  ASSERT_TRUE(ReadStoredProxyCredential("vorneth-test-proxy.invalid:3128", user, secret));
  EXPECT_EQ(secret.view(), "pw");
}

TEST(ProxyPromptTest, WithoutADisplayTheDialogCountsAsCancelled) {
  SecretText user("left over");
  SecretText password("left over");
  EXPECT_FALSE(PromptProxyCredentials("proxy.example:8080", user, password));
  EXPECT_TRUE(user.empty());
  EXPECT_TRUE(password.empty());
  EXPECT_FALSE(PromptProxyCredentials("", user, password));
}

// The test prefix is set to direct connections: the settings say so, and
// discovery (which would otherwise look for a proxy on the network) answers
// without hanging, either way.
TEST(ProxySettingsTest, DirectPrefixHasNoProxyAndDiscoveryAnswers) {
  UserProxySettings settings;
  HttpError error = kHttpOk;
  ASSERT_TRUE(ReadUserProxySettings(settings, error)) << error;
  EXPECT_EQ(settings.m_proxy, "");
  EXPECT_FALSE(settings.m_autoDetect);

  AutoProxyOptions options;
  options.m_flags = kAutoProxyConfigUrl;
  options.m_autoConfigUrl = "http://127.0.0.1:1/proxy.pac";
  std::string proxy = "unchanged";
  EXPECT_FALSE(GetProxyForUrl("http://downloads.example/", options, proxy, error));
  EXPECT_NE(error, kHttpOk);
  EXPECT_EQ(proxy, "unchanged");
}

TEST(ProxySettingsTest, ConfigurationScriptNamesTheProxy) {
  const std::string script =
      "function FindProxyForURL(url, host) {\n"
      "  if (host == \"direct.example\") return \"DIRECT\";\n"
      "  return \"PROXY 127.0.0.1:3128\";\n"
      "}\n";
  ScriptedServer server({Response(
      "200 OK",
      "Content-Type: application/x-ns-proxy-autoconfig\r\nContent-Length: " + std::to_string(script.size()) + "\r\n",
      script)});
  ASSERT_NE(server.port(), 0);
  AutoProxyOptions options;
  options.m_flags = kAutoProxyConfigUrl;
  options.m_autoConfigUrl = server.origin() + "/proxy.pac";
  std::string proxy;
  HttpError error = kHttpOk;
  ASSERT_TRUE(GetProxyForUrl("http://downloads.example/a.pkg", options, proxy, error)) << error;
  EXPECT_EQ(proxy, "127.0.0.1:3128");
  EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
}  // namespace vorneth
