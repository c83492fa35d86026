#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include "daemon/http/Loopback.h"
#include "daemon/http/ServerURL.h"

namespace {

using http::isLoopback;
using http::problemWithServerURL;
using http::readServerURL;

TEST(AServerURL, ThatIsHTTPSMayNameAnyHost) {
  for (const char* text : {"https://facebook.example",
                           "https://facebook.example:8443",
                           "https://facebook.example/graph/v1",
                           "https://192.0.2.1",
                           "https://[2001:db8::1]:444/x",
                           "HTTPS://FACEBOOK.EXAMPLE"}) {
    EXPECT_EQ(problemWithServerURL(text), std::nullopt) << text;
    ASSERT_TRUE(readServerURL(text)) << text;
    EXPECT_TRUE(readServerURL(text)->isEncrypted) << text;
  }
}

TEST(AServerURL, ThatIsPlainHTTPMayNameThisMachineAlone) {
  for (const char* text : {"http://127.0.0.1:8080",
                           "http://127.255.255.254",
                           "http://[::1]:8080/path",
                           "http://localhost:1",
                           "http://LocalHost"}) {
    EXPECT_EQ(problemWithServerURL(text), std::nullopt) << text;
    ASSERT_TRUE(readServerURL(text)) << text;
    EXPECT_FALSE(readServerURL(text)->isEncrypted) << text;
  }
}

TEST(AServerURL, ThatIsPlainHTTPToAnotherHostIsRefusedHoweverItIsWritten) {
  for (const char* text : {"http://facebook.example",
                           "http://128.0.0.1",
                           "http://126.255.255.255",
                           "http://0.0.0.0",
                           "http://localhost.example",
                           "http://localhost.",
                           "http://a.localhost",
                           "http://127.0.0.1.example",
                           "http://127.0.0.1.",
                           "http://[::ffff:127.0.0.1]",
                           "http://[::2]",
                           "http://[::]",
                           "http://[::1%25eth0]",
                           "http://2886729729"}) {
    EXPECT_NE(problemWithServerURL(text), std::nullopt) << text;
    EXPECT_FALSE(readServerURL(text)) << text;
  }
}

TEST(AServerURL, ThatHoldsMoreThanAServerIsRefusedWithTheReason) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "is empty"},
      {"https://user@facebook.example", "has a user name"},
      {"https://user:word@facebook.example", "has a user name"},
      {"https://127.0.0.1@facebook.example", "has a user name"},
      {"https://facebook.example?x=1", "has a query"},
      {"https://facebook.example/?", "has a query"},
      {"https://facebook.example#x", "has a fragment"},
      {"https://facebook.example/#", "has a fragment"},
      {"https://facebook.example\\@evil.example", "holds a blank, a backslash or a character outside ASCII"},
      {"https://facebook.example/\r\nX: y", "holds a blank, a backslash or a character outside ASCII"},
      {" https://facebook.example", "holds a blank, a backslash or a character outside ASCII"},
      {std::string("https://facebook.example\0.evil", 30),
       "holds a blank, a backslash or a character outside ASCII"},
      {"https://f\xC3\xA4"
       "cebook.example",
       "holds a blank, a backslash or a character outside ASCII"},
      {"ftp://facebook.example", "is neither https nor http"},
      {"file:///etc/passwd", "is neither https nor http"},
      {"gopher://127.0.0.1", "is neither https nor http"},
      {"javascript:alert(1)", "is neither https nor http"},
      {"facebook.example", "cannot be read as a URL"},
      {"https://", "cannot be read as a URL"},
      {"https://facebook.example:99999", "cannot be read as a URL"},
      {"https://[::1", "cannot be read as a URL"},
  };
  for (const auto& [text, problem] : cases) EXPECT_EQ(problemWithServerURL(text), problem) << text;
}

TEST(AServerURL, LosesTheSlashesAtItsEnd) {
  EXPECT_EQ(readServerURL("https://facebook.example/")->text, "https://facebook.example");
  EXPECT_EQ(readServerURL("https://facebook.example/graph//")->text, "https://facebook.example/graph");
}

TEST(AServerURL, IsConnectedToAsItWasRead) {
  // Other readers take these for other hosts; what is handed on is the form that was judged.
  EXPECT_EQ(readServerURL("http://127.1:80")->text, "http://127.0.0.1:80");
  EXPECT_EQ(readServerURL("http://0x7f000001")->text, "http://127.0.0.1");
}

sockaddr_storage addressOf(int family, const char* text) {
  sockaddr_storage address{};
  address.ss_family = static_cast<sa_family_t>(family);
  void* place = family == AF_INET ? static_cast<void*>(&reinterpret_cast<sockaddr_in&>(address).sin_addr)
                                  : static_cast<void*>(&reinterpret_cast<sockaddr_in6&>(address).sin6_addr);
  EXPECT_EQ(inet_pton(family, text, place), 1);
  return address;
}

bool isLoopbackText(int family, const char* text) {
  const sockaddr_storage address = addressOf(family, text);
  return isLoopback(reinterpret_cast<const sockaddr&>(address), sizeof address);
}

TEST(AnAddress, IsALoopbackAddressInTheTwoLoopbackNetworksAlone) {
  EXPECT_TRUE(isLoopbackText(AF_INET, "127.0.0.1"));
  EXPECT_TRUE(isLoopbackText(AF_INET, "127.200.3.4"));
  EXPECT_TRUE(isLoopbackText(AF_INET6, "::1"));
  EXPECT_FALSE(isLoopbackText(AF_INET, "128.0.0.1"));
  EXPECT_FALSE(isLoopbackText(AF_INET, "0.0.0.0"));
  EXPECT_FALSE(isLoopbackText(AF_INET6, "::ffff:127.0.0.1"));
  EXPECT_FALSE(isLoopbackText(AF_INET6, "fe80::1"));
  sockaddr other{};
  other.sa_family = AF_UNIX;
  EXPECT_FALSE(isLoopback(other, sizeof other));
}

}  // namespace
