#include "security/security_origin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "security/url_splitter.h"

namespace vorneth {
namespace {

constexpr char kFileOrigin[] = "file://_null_.localdomain";

// One URL and what InitFromUrl must make of it. A null origin means the URL
// is refused; the other expectations are checked only when given.
struct OriginCase {
  const char* url;
  const char* origin;
  const char* scheme = nullptr;
  const char* host = nullptr;
  std::optional<int32_t> port = std::nullopt;
  const char* port_text = nullptr;
};

void PrintTo(const OriginCase& c, std::ostream* os) {
  *os << '"' << c.url << '"';
}

class InitFromUrlTable : public ::testing::TestWithParam<OriginCase> {};

TEST_P(InitFromUrlTable, ResolvesOrRefuses) {
  const OriginCase& c = GetParam();
  SecurityOrigin origin;
  const bool ok = origin.InitFromUrl(c.url);
  if (c.origin == nullptr) {
    EXPECT_FALSE(ok);
    EXPECT_FALSE(origin.m_valid);
    // A refused URL leaves the fields of a new record untouched.
    EXPECT_EQ(origin.m_origin, "");
    EXPECT_EQ(origin.m_url, "");
    EXPECT_EQ(origin.m_scheme, "");
    EXPECT_EQ(origin.m_host, "");
    EXPECT_EQ(origin.m_port, 0);
    EXPECT_EQ(origin.m_portText, "");
    return;
  }
  ASSERT_TRUE(ok);
  EXPECT_TRUE(origin.m_valid);
  EXPECT_EQ(origin.m_origin, c.origin);
  EXPECT_EQ(origin.m_url, c.url);
  if (c.scheme != nullptr) {
    EXPECT_EQ(origin.m_scheme, c.scheme);
  }
  if (c.host != nullptr) {
    EXPECT_EQ(origin.m_host, c.host);
  }
  if (c.port.has_value()) {
    EXPECT_EQ(origin.m_port, *c.port);
  }
  if (c.port_text != nullptr) {
    EXPECT_EQ(origin.m_portText, c.port_text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, InitFromUrlTable,
    ::testing::Values(OriginCase{"https://host.test/path?q=1#f", "https://host.test", "https", "host.test", 0, "0"},
                      OriginCase{"HTTPS://Host.TEST:8443/x", "https://Host.TEST:8443", "https", "host.test", 8443,
                                 "8443"},
                      OriginCase{"http://host.test:80/", "http://host.test:80", "http", "host.test", 80, "80"},
                      OriginCase{"http://host.test:/", "http://host.test", nullptr, nullptr, 0, "0"},
                      OriginCase{"http://host.test:0/", "http://host.test", nullptr, nullptr, 0, "0"},
                      OriginCase{"https://host:0443/", "https://host:443", nullptr, "host", 443, "443"},
                      OriginCase{"https://host:8080abc/", "https://host:8080", nullptr, nullptr, 8080, "8080"},
                      OriginCase{"https://host:abc/", "https://host", nullptr, nullptr, 0, "0"},
                      OriginCase{"https://host:70000/", "https://host:70000", nullptr, nullptr, 70000, "70000"},
                      OriginCase{"https:///path", "https://path", nullptr, "path"},
                      OriginCase{"https:host.test", "https://host.test", nullptr, "host.test"},
                      OriginCase{"https:\\\\host.test", "https://host.test", nullptr, "host.test"},
                      OriginCase{"https:/\\//host.test", "https://host.test", nullptr, "host.test"},
                      OriginCase{"  https://host.test  ", "https://host.test", "https", "host.test"},
                      OriginCase{"\t\r\n\x01https://host.test", "https://host.test", "https", "host.test"},
                      OriginCase{"https://host.test;jsessionid=1", "https://host.test", nullptr, "host.test"},
                      OriginCase{"https://[::1]:8443/", "https://[::1]:8443", nullptr, "[::1]", 8443},
                      OriginCase{"https://[::1]/", "https://[::1]", nullptr, "[::1]", 0},
                      OriginCase{"https://a:b:c/", "https://a:b", nullptr, "a:b", 0, "0"},
                      OriginCase{"file:///C:/dir/addon.zip", kFileOrigin, "file", "_null_.localdomain", 0, "0"},
                      OriginCase{"FILE:", kFileOrigin, "file", "_null_.localdomain", 0, "0"},
                      OriginCase{"File:user@host:99/x", kFileOrigin, "file", "_null_.localdomain", 0, "0"}));

INSTANTIATE_TEST_SUITE_P(
    Refused, InitFromUrlTable,
    ::testing::Values(OriginCase{"https://user@host/", nullptr}, OriginCase{"https://@host/", nullptr},
                      OriginCase{"https://user:secret@host/", nullptr},
                      OriginCase{"https://:secret@host:8080/", nullptr}, OriginCase{"https://a@b@host/", nullptr},
                      OriginCase{"https://:8080/", nullptr}, OriginCase{"https://", nullptr},
                      OriginCase{"https:", nullptr}, OriginCase{"https://?q=1", nullptr},
                      OriginCase{"https://host@/", nullptr}, OriginCase{"ftp://host.test", nullptr},
                      OriginCase{"httpx://host.test", nullptr}, OriginCase{" http s://host.test", nullptr},
                      OriginCase{"host.test", nullptr}, OriginCase{"", nullptr}, OriginCase{" \t\r\n ", nullptr}));

// A port text beyond 32 bits saturates at INT32_MAX rather than wrapping:
// 4294967376 would wrap to 80 and alias a real port.
TEST(SecurityOriginPort, OverflowSaturatesAtInt32Max) {
  struct {
    const char* url;
    int32_t port;
  } const cases[] = {
      {"https://host:2147483647/", INT32_MAX},
      {"https://host:2147483648/", INT32_MAX},
      {"https://host:4294967296/", INT32_MAX},
      {"https://host:4294967376/", INT32_MAX},
      {"https://host:99999999999999999999999999999999999999/", INT32_MAX},
      {"https://host:000000000000000000000000000000000000080/", 80},
      {"https://host:2147483646/", 2147483646},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    SecurityOrigin origin;
    ASSERT_TRUE(origin.InitFromUrl(c.url));
    EXPECT_EQ(origin.m_port, c.port);
    EXPECT_EQ(origin.m_portText, std::to_string(c.port));
    EXPECT_EQ(origin.m_origin, "https://host:" + std::to_string(c.port));
  }
}

TEST(SecurityOriginInit, RefusesEmptyTextsAndChangesNothing) {
  SecurityOrigin origin;
  ASSERT_TRUE(origin.Init("http://a.test/", "HTTP", "A.test", 81));
  const SecurityOrigin before = origin;
  EXPECT_FALSE(origin.Init("", "http", "b.test", 1));
  EXPECT_FALSE(origin.Init("http://b.test/", "", "b.test", 1));
  EXPECT_FALSE(origin.Init("http://b.test/", "http", "", 1));
  EXPECT_FALSE(origin.Init(nullptr, "http", "b.test", 1));
  EXPECT_TRUE(origin.m_valid);
  EXPECT_EQ(origin.m_origin, before.m_origin);
  EXPECT_EQ(origin.m_url, before.m_url);
  EXPECT_EQ(origin.m_scheme, before.m_scheme);
  EXPECT_EQ(origin.m_host, before.m_host);
  EXPECT_EQ(origin.m_port, before.m_port);
  EXPECT_EQ(origin.m_portText, before.m_portText);
  EXPECT_EQ(origin.m_origin, "http://A.test:81");
  EXPECT_EQ(origin.m_host, "a.test");
}

TEST(SecurityOriginInit, NonPositivePortsStayOutOfTheOrigin) {
  SecurityOrigin origin;
  ASSERT_TRUE(origin.Init("u", "Https", "H\xC4X", -5));
  EXPECT_EQ(origin.m_portText, "-5");
  EXPECT_EQ(origin.m_origin, "https://H\xC4X");
  EXPECT_EQ(origin.m_host, "h\xC4x");  // only ASCII letters are lowered
  ASSERT_TRUE(origin.Init("u", "http", "h", INT32_MIN));
  EXPECT_EQ(origin.m_portText, "-2147483648");
  EXPECT_EQ(origin.m_origin, "http://h");
  ASSERT_TRUE(origin.Init("u", "http", "h", 1));
  EXPECT_EQ(origin.m_origin, "http://h:1");
}

TEST(SecurityOriginInitFromUrl, FailureClearsValidAndKeepsEarlierFields) {
  SecurityOrigin origin;
  ASSERT_TRUE(origin.InitFromUrl("https://first.test:9/"));
  EXPECT_FALSE(origin.InitFromUrl("ftp://second.test/"));
  EXPECT_FALSE(origin.m_valid);
  EXPECT_EQ(origin.m_origin, "https://first.test:9");
  EXPECT_EQ(origin.m_port, 9);
  EXPECT_FALSE(origin.InitFromUrl(nullptr));
  EXPECT_FALSE(origin.m_valid);
}

// Random byte strings, biased towards the bytes that steer the parse. Each
// input lives in a heap buffer of exactly its size (plus the NUL), so a
// sanitizer build catches any read past its end.
TEST(SecurityOriginInitFromUrl, SurvivesGeneratedInputs) {
  static constexpr char kSignificant[] = "hHtTpPsSfFiIlLeE:/\\@[]?#;.0123456789 \t";
  static const char* const kPrefixes[] = {"", "http://", "https:", "HTTPS://", "file:", " http://["};
  std::mt19937 random(20240611u);
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text = kPrefixes[random() % std::size(kPrefixes)];
    const size_t length = random() % 48;
    for (size_t i = 0; i < length; ++i) {
      char c;
      if (random() % 3 == 0) {
        c = static_cast<char>(1 + random() % 255);  // any byte but NUL
      } else {
        c = kSignificant[random() % (sizeof(kSignificant) - 1)];
      }
      text.push_back(c);
    }
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    buffer.shrink_to_fit();

    SecurityOrigin origin;
    const bool ok = origin.InitFromUrl(buffer.data());
    EXPECT_EQ(ok, origin.m_valid);
    if (!ok) continue;
    ++accepted;
    SCOPED_TRACE(text);
    ASSERT_TRUE(origin.m_scheme == "http" || origin.m_scheme == "https" || origin.m_scheme == "file");
    const std::string prefix = origin.m_scheme + "://";
    ASSERT_EQ(origin.m_origin.compare(0, prefix.size(), prefix), 0);
    EXPECT_EQ(origin.m_url, text);
    // What follows "://" is the host (case kept) and, for a positive port,
    // ":" and the port.
    std::string rest = origin.m_origin.substr(prefix.size());
    if (origin.m_port > 0) {
      const std::string suffix = ":" + origin.m_portText;
      ASSERT_GT(rest.size(), suffix.size());
      ASSERT_EQ(rest.compare(rest.size() - suffix.size(), suffix.size(), suffix), 0);
      rest.resize(rest.size() - suffix.size());
    }
    for (char& c : rest) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    EXPECT_EQ(rest, origin.m_host);
    EXPECT_FALSE(origin.m_host.empty());
  }
  // The prefixes make sure the accepting paths are exercised, not only the
  // refusals.
  EXPECT_GT(accepted, 200);
}

}  // namespace
}  // namespace vorneth
