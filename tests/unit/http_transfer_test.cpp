#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "daemon/http/TransferErrors.h"
#include "daemon/http/TransferThread.h"
#include "tests/fakes/FakeTexts.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/Outcome.h"

namespace {

using http::Transfer;
using http::TransferErrorCode;
using http::TransferThread;
using support::HeardRequest;
using support::httpAnswer;
using support::LoopbackConnection;
using support::LoopbackServer;
using support::Outcome;
using support::PendingOutcome;
using testing::HasSubstr;
using testing::Not;

constexpr char kToken[] = "canary-7c1f-token";

void expectError(const Outcome& outcome, TransferErrorCode code) {
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->domain, "com.zentor.transfer");
  EXPECT_EQ(outcome.error->code, static_cast<std::int64_t>(code)) << outcome.errorText();
  EXPECT_FALSE(outcome.body);
  EXPECT_FALSE(outcome.errorText().empty());
  EXPECT_THAT(outcome.errorText(), Not(HasSubstr(kToken)));
}

class ATransfer : public testing::Test {
 protected:
  static Transfer transferTo(const std::string& url) {
    Transfer transfer;
    transfer.url = url + "/authorize";
    transfer.form = {{"app_id", "1"}};
    transfer.bearerToken = RVSecret(kToken);
    return transfer;
  }

  Outcome exchange(Transfer transfer) {
    PendingOutcome pending;
    thread.start(std::move(transfer), pending.handler());
    return pending.wait();
  }

  Outcome exchangeWith(const LoopbackServer& server) { return exchange(transferTo(server.url())); }

  Outcome answeredWith(std::string bytes) {
    const LoopbackServer server(std::move(bytes));
    return exchangeWith(server);
  }

  fakes::FakeLog log;
  TransferThread thread{log};
};

TEST_F(ATransfer, DeliversTheBodyOfAnyStatus) {
  for (const int status : {200, 201, 299, 400, 401, 403, 404, 418, 429, 500, 503, 599}) {
    const Outcome outcome = answeredWith(httpAnswer("{\"status\":1}", status));
    EXPECT_EQ(outcome.body, "{\"status\":1}") << status;
    ASSERT_TRUE(outcome.response) << status;
    EXPECT_EQ(outcome.response->statusCode, status);
    EXPECT_FALSE(outcome.error) << status;
  }
}

TEST_F(ATransfer, RunsItsHandlerOnAnotherThread) {
  EXPECT_NE(answeredWith(httpAnswer("x")).thread, std::this_thread::get_id());
}

TEST_F(ATransfer, DoesNotFollowARedirectAndDeliversItsBody) {
  const LoopbackServer elsewhere(httpAnswer("elsewhere"));
  for (const int status : {301, 302, 303, 307, 308}) {
    for (const std::string& location : {elsewhere.url() + "/authorize",
                                        std::string("//other.example/"),
                                        std::string("file:///etc/passwd"),
                                        std::string("/again")}) {
      const LoopbackServer server(httpAnswer("\"moved\"", status, "Location: " + location + "\r\n"));
      const Outcome outcome = exchangeWith(server);
      EXPECT_EQ(outcome.body, "\"moved\"") << status;
      ASSERT_TRUE(outcome.response);
      EXPECT_EQ(outcome.response->statusCode, status);
      EXPECT_EQ(server.connectionCount(), 1);
    }
  }
  EXPECT_EQ(elsewhere.connectionCount(), 0);
}

TEST_F(ATransfer, WithoutABodyFails) {
  for (const std::string& bytes :
       {httpAnswer(""),
        httpAnswer("", 500),
        httpAnswer("", 302, "Location: /x\r\n"),
        std::string("HTTP/1.1 200 OK\r\n\r\n"),
        std::string("HTTP/1.1 204 None\r\n\r\n"),
        std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")}) {
    const Outcome outcome = answeredWith(bytes);
    expectError(outcome, TransferErrorCode::kNoBody);
    EXPECT_TRUE(outcome.response) << bytes;
  }
}

TEST_F(ATransfer, TakesABodyWithoutALengthUntilTheConnectionEnds) {
  EXPECT_EQ(answeredWith("HTTP/1.0 200 OK\r\n\r\n\"text\"").body, "\"text\"");
}

TEST_F(ATransfer, TakesABodyInChunks) {
  EXPECT_EQ(
      answeredWith("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n\"ab\r\n2\r\nc\"\r\n0\r\n\r\n")
          .body,
      "\"abc\"");
}

TEST_F(ATransfer, KeepsEveryByteOfABody) {
  std::string body;
  for (int i = 0; i < 4096; ++i) body += static_cast<char>(i % 256);
  EXPECT_EQ(answeredWith(httpAnswer(body)).body, body);
}

TEST_F(ATransfer, DoesNotUnpackACompressedBody) {
  const std::string packed("\x1f\x8b\x08\0\0", 5);
  EXPECT_EQ(answeredWith(httpAnswer(packed, 200, "Content-Encoding: gzip\r\n")).body, packed);
}

TEST_F(ATransfer, TakesABodyOfTheLargestSize) {
  const std::string body(http::kMaximumBodySize, 'x');
  EXPECT_EQ(answeredWith(httpAnswer(body)).body, body);
}

TEST_F(ATransfer, RefusesABodyThatIsAnnouncedAsTooLarge) {
  for (const char* length : {"1048577", "10737418240", "9223372036854775807"}) {
    const LoopbackServer server([length](LoopbackConnection& connection, const HeardRequest&) {
      connection.send(std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + length + "\r\n\r\nx");
      EXPECT_TRUE(connection.waitUntilClientGoes());
    });
    expectError(exchangeWith(server), TransferErrorCode::kAnswerTooLarge);
  }
}

TEST_F(ATransfer, RefusesABodyThatGrowsTooLarge) {
  for (const char* head :
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\n"}) {
    const bool isChunked = std::string(head).find("chunked") != std::string::npos;
    const LoopbackServer server([head, isChunked](LoopbackConnection& connection, const HeardRequest&) {
      connection.send(head);
      const std::string chunk =
          isChunked ? "1000\r\n" + std::string(4096, 'x') + "\r\n" : std::string(4096, 'x');
      while (connection.send(chunk)) continue;
    });
    expectError(exchangeWith(server), TransferErrorCode::kAnswerTooLarge);
  }
}

TEST_F(ATransfer, RefusesAHeaderThatGrowsTooLarge) {
  for (const char* line : {"X: yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy\r\n", "y"}) {
    const LoopbackServer server([line](LoopbackConnection& connection, const HeardRequest&) {
      connection.send("HTTP/1.1 200 OK\r\nX: ");
      std::string lines;
      while (lines.size() < 4096) lines += line;
      while (connection.send(lines)) continue;
    });
    const Outcome outcome = exchangeWith(server);
    ASSERT_TRUE(outcome.error);
    EXPECT_FALSE(outcome.body);
  }
}

TEST_F(ATransfer, RefusesInterimAnswersWithoutEnd) {
  const LoopbackServer server([](LoopbackConnection& connection, const HeardRequest&) {
    while (connection.send("HTTP/1.1 100 Continue\r\n\r\n")) continue;
  });
  const Outcome outcome = exchangeWith(server);
  expectError(outcome, TransferErrorCode::kAnswerTooLarge);
  EXPECT_FALSE(outcome.response);
}

TEST_F(ATransfer, PassesOverAnInterimAnswer) {
  EXPECT_EQ(answeredWith("HTTP/1.1 103 Early Hints\r\nX: y\r\n\r\n" + httpAnswer("x")).body, "x");
}

TEST_F(ATransfer, FailsWhereTheConnectionEndsBeforeTheAnswer) {
  const std::string whole = httpAnswer("\"the whole answer\"");
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const Outcome outcome = answeredWith(whole.substr(0, size));
    ASSERT_TRUE(outcome.error) << size;
    EXPECT_FALSE(outcome.body) << size;
    const auto code = static_cast<TransferErrorCode>(outcome.error->code);
    EXPECT_TRUE(code == TransferErrorCode::kConnectionBroken ||
                code == TransferErrorCode::kUnreadableAnswer || code == TransferErrorCode::kNoBody)
        << size << ": " << outcome.errorText();
  }
}

TEST_F(ATransfer, FailsWhereTheConnectionIsReset) {
  for (const char* start : {"", "HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n\"ab"}) {
    const LoopbackServer server([start](LoopbackConnection& connection, const HeardRequest&) {
      connection.send(start);
      connection.reset();
    });
    expectError(exchangeWith(server), TransferErrorCode::kConnectionBroken);
    EXPECT_EQ(server.connectionCount(), 1) << "nothing is sent twice";
  }
}

TEST_F(ATransfer, FailsOnWhatIsNotHTTP) {
  expectError(answeredWith("220 mail.example ESMTP\r\n"), TransferErrorCode::kUnreadableAnswer);
  expectError(answeredWith("{\"access_token\":\"canary-7c1f-token\"}"), TransferErrorCode::kUnreadableAnswer);
}

TEST_F(ATransfer, FailsWhereNobodyListens) {
  std::string url;
  {
    const LoopbackServer server(httpAnswer("x"));
    url = server.url();
  }
  expectError(exchange(transferTo(url)), TransferErrorCode::kCouldNotConnect);
}

TEST_F(ATransfer, FailsWhereTheServerIsTooSlow) {
  for (const char* start : {"", "HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n\"ab"}) {
    const LoopbackServer server([start](LoopbackConnection& connection, const HeardRequest&) {
      connection.send(start);
      EXPECT_TRUE(connection.waitUntilClientGoes());
    });
    Transfer transfer = transferTo(server.url());
    transfer.timeout = std::chrono::milliseconds(200);
    expectError(exchange(std::move(transfer)), TransferErrorCode::kTimedOut);
  }
}

TEST_F(ATransfer, FailsWhereTheServerTricklesItsAnswerBeyondTheTime) {
  const LoopbackServer server([](LoopbackConnection& connection, const HeardRequest&) {
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
    while (!connection.waitUntilClientGoes(std::chrono::milliseconds(20)) && connection.send("x")) continue;
  });
  Transfer transfer = transferTo(server.url());
  transfer.timeout = std::chrono::milliseconds(300);
  expectError(exchange(std::move(transfer)), TransferErrorCode::kTimedOut);
}

TEST_F(ATransfer, ToAServerThatMayNotBeSpokenToFailsBeforeItConnects) {
  LoopbackServer server(httpAnswer("x"));
  const std::string port = std::to_string(server.port());
  const std::vector<std::string> urls{"http://192.0.2.1:" + port,
                                      "http://user:word@127.0.0.1:" + port,
                                      "ftp://127.0.0.1:" + port,
                                      "file:///etc/passwd",
                                      "nonsense",
                                      ""};
  for (const std::string& url : urls) {
    Transfer transfer = transferTo(url);
    transfer.url = url;
    expectError(exchange(std::move(transfer)), TransferErrorCode::kServerNotAllowed);
  }
  EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(ATransfer, PostsItsFormAndCarriesTheTokenInOneHeaderAlone) {
  const LoopbackServer server(httpAnswer("x"));
  Transfer transfer = transferTo(server.url());
  transfer.acceptLanguage = "de-AT, de;q=0.9";
  exchange(std::move(transfer));
  ASSERT_EQ(server.heard().size(), 1u);
  const HeardRequest request = server.heard()[0];
  EXPECT_EQ(request.method(), "POST");
  EXPECT_EQ(request.path(), "/authorize");
  EXPECT_EQ(request.header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(request.header("authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(request.header("accept-language"), "de-AT, de;q=0.9");
  EXPECT_EQ(request.header("accept-encoding"), "");
  EXPECT_EQ(request.header("cookie"), "");
  EXPECT_EQ(request.header("expect"), "");
  EXPECT_EQ(request.body, "app_id=1");
  EXPECT_EQ(request.head.find(kToken), request.head.rfind(kToken));
}

TEST_F(ATransfer, WithoutATokenLeavesItsHeaderOut) {
  const LoopbackServer server(httpAnswer("x"));
  for (const auto& token : {std::optional<RVSecret>(), std::optional<RVSecret>(RVSecret(""))}) {
    Transfer transfer = transferTo(server.url());
    transfer.bearerToken = token;
    EXPECT_EQ(exchange(std::move(transfer)).body, "x");
  }
  for (const HeardRequest& request : server.heard()) {
    EXPECT_THAT(request.head, Not(HasSubstr("Authorization")));
    EXPECT_THAT(request.head, Not(HasSubstr("Accept-Language")));
  }
}

TEST_F(ATransfer, DoesNotSendATokenThatWouldBeginAnotherHeader) {
  const LoopbackServer server(httpAnswer("x"));
  for (const std::string& token : {std::string("canary-7c1f-token\r\nX: y"),
                                   std::string("\n"),
                                   std::string("canary-7c1f-token\0x", 19)}) {
    Transfer transfer = transferTo(server.url());
    transfer.bearerToken = RVSecret(token);
    expectError(exchange(std::move(transfer)), TransferErrorCode::kNotSendable);
  }
  EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(ATransfer, SendsHostileNamesAsTheyAre) {
  const LoopbackServer server(httpAnswer("x"));
  const std::vector<std::string> values{"",
                                        " ",
                                        "a b",
                                        "a+b",
                                        "a&b=c",
                                        "100%",
                                        "%41",
                                        "\"\\'",
                                        "<b>",
                                        "a\r\nX: y",
                                        "\xC3\xBC\xF0\x9F\x98\x80",
                                        "\xFF\xFE",
                                        std::string("a\0b", 3),
                                        std::string(256, '&')};
  Transfer transfer = transferTo(server.url());
  transfer.form.clear();
  for (const std::string& value : values) transfer.form.emplace_back("v", value);
  exchange(std::move(transfer));
  std::vector<std::string> arrived;
  for (const auto& [name, value] : server.heard().at(0).form()) arrived.push_back(value);
  EXPECT_EQ(arrived, values);
}

TEST_F(ATransfer, GoesPastTheProxiesOfTheEnvironment) {
  const LoopbackServer proxy(httpAnswer("from the proxy"));
  const std::vector<std::string> names{"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"};
  for (const std::string& name : names) setenv(name.c_str(), proxy.url().c_str(), 1);
  EXPECT_EQ(answeredWith(httpAnswer("from the server")).body, "from the server");
  for (const std::string& name : names) unsetenv(name.c_str());
  EXPECT_EQ(proxy.connectionCount(), 0);
}

TEST_F(ATransfer, UsesNoConnectionTwice) {
  const LoopbackServer server([](LoopbackConnection& connection, const HeardRequest&) {
    connection.send(httpAnswer("x"));
    connection.waitUntilClientGoes();
  });
  for (int i = 0; i < 3; ++i) EXPECT_EQ(exchangeWith(server).body, "x");
  EXPECT_EQ(server.connectionCount(), 3);
}

TEST_F(ATransfer, ThatIsCancelledEndsWithAnError) {
  LoopbackServer server([](LoopbackConnection& connection, const HeardRequest&) {
    EXPECT_TRUE(connection.waitUntilClientGoes());
  });
  PendingOutcome pending;
  const TransferThread::ID id = thread.start(transferTo(server.url()), pending.handler());
  ASSERT_TRUE(server.waitForRequests(1));
  thread.cancel(id);
  thread.cancel(id);
  expectError(pending.wait(), TransferErrorCode::kCancelled);
}

TEST_F(ATransfer, MayBeCancelledAtOnceAndAfterItsEnd) {
  const LoopbackServer server(httpAnswer("x"));
  for (int i = 0; i < 50; ++i) {
    PendingOutcome pending;
    const TransferThread::ID id = thread.start(transferTo(server.url()), pending.handler());
    thread.cancel(id);
    const Outcome outcome = pending.wait();
    EXPECT_NE(outcome.body.has_value(), outcome.error.has_value());
    thread.cancel(id);
  }
}

TEST_F(ATransfer, OfManyIsNotMistakenForAnother) {
  const LoopbackServer server([](LoopbackConnection& connection, const HeardRequest& request) {
    connection.send(httpAnswer(request.form().find("number")->second));
  });
  constexpr int kCount = 300;
  std::deque<PendingOutcome> pending(kCount);
  for (int i = 0; i < kCount; ++i) {
    Transfer transfer = transferTo(server.url());
    transfer.form = {{"number", std::to_string(i)}};
    thread.start(std::move(transfer), pending[static_cast<std::size_t>(i)].handler());
  }
  for (int i = 0; i < kCount; ++i)
    EXPECT_EQ(pending[static_cast<std::size_t>(i)].wait().body, std::to_string(i));
}

TEST_F(ATransfer, DoesNotWaitForASlowOneBesideIt) {
  LoopbackServer slow([](LoopbackConnection& connection, const HeardRequest&) {
    EXPECT_TRUE(connection.waitUntilClientGoes());
  });
  PendingOutcome pending;
  const TransferThread::ID id = thread.start(transferTo(slow.url()), pending.handler());
  ASSERT_TRUE(slow.waitForRequests(1));
  EXPECT_EQ(answeredWith(httpAnswer("x")).body, "x");
  EXPECT_FALSE(pending.hasCome());
  thread.cancel(id);
  pending.wait();
}

TEST_F(ATransfer, MayBeStartedByAHandler) {
  const LoopbackServer server(httpAnswer("x"));
  PendingOutcome second;
  auto handler = second.handler();
  thread.start(transferTo(server.url()), [&](const auto&, const auto&, const auto&) {
    thread.start(transferTo(server.url()), handler);
  });
  EXPECT_EQ(second.wait().body, "x");
}

TEST_F(ATransfer, WhoseHandlerThrowsIsLoggedAndHarmsNoOther) {
  const LoopbackServer server(httpAnswer("x"));
  thread.start(transferTo(server.url()), [](const auto&, const auto&, const auto&) {
    throw std::runtime_error("the handler's fault");
  });
  thread.start(transferTo(server.url()), [](const auto&, const auto&, const auto&) { throw 17; });
  EXPECT_EQ(exchangeWith(server).body, "x");
  thread.stop(std::chrono::seconds(30));
  EXPECT_THAT(log.texts(), testing::Contains(HasSubstr("the handler's fault")));
  EXPECT_EQ(log.lines().size(), 2u);
  for (const auto& line : log.lines()) EXPECT_EQ(line.level, kRVLogLevelError);
}

TEST_F(ATransfer, LeavesItsTokenInNoLogLine) {
  answeredWith(httpAnswer(kToken));
  answeredWith(kToken);
  const LoopbackServer server(httpAnswer(kToken));
  thread.start(transferTo(server.url()),
               [](const auto&, const auto&, const auto&) { throw std::exception(); });
  thread.stop(std::chrono::seconds(30));
  for (const std::string& text : log.texts()) EXPECT_THAT(text, Not(HasSubstr(kToken)));
}

class AStop : public ATransfer {
 protected:
  LoopbackServer silent{
      [](LoopbackConnection& connection, const HeardRequest&) { connection.waitUntilClientGoes(); }};
};

TEST_F(AStop, EndsEveryOpenTransferWithAnError) {
  std::deque<PendingOutcome> pending(20);
  for (auto& one : pending) thread.start(transferTo(silent.url()), one.handler());
  ASSERT_TRUE(silent.waitForRequests(20));
  thread.stop(std::chrono::milliseconds(0));
  for (auto& one : pending) {
    ASSERT_TRUE(one.hasCome()) << "stop returns after the handlers";
    expectError(one.wait(), TransferErrorCode::kStopping);
  }
}

TEST_F(AStop, EndsWhatWasOrderedJustBefore) {
  PendingOutcome pending;
  thread.start(transferTo(silent.url()), pending.handler());
  thread.stop(std::chrono::milliseconds(0));
  expectError(pending.wait(), TransferErrorCode::kStopping);
}

TEST_F(AStop, LetsATransferThatMayEndLateFinish) {
  std::promise<void> mayAnswer;
  LoopbackServer server(
      [answer = mayAnswer.get_future().share()](LoopbackConnection& connection, const HeardRequest&) {
        answer.wait();
        connection.send(httpAnswer("done"));
      });
  Transfer late = transferTo(server.url());
  late.mayEndLate = true;
  PendingOutcome pendingLate;
  PendingOutcome pending;
  thread.start(std::move(late), pendingLate.handler());
  thread.start(transferTo(silent.url()), pending.handler());
  ASSERT_TRUE(server.waitForRequests(1));
  std::thread stopping([this] { thread.stop(std::chrono::hours(1)); });
  expectError(pending.wait(), TransferErrorCode::kStopping);
  EXPECT_FALSE(pendingLate.hasCome());
  mayAnswer.set_value();
  stopping.join();
  EXPECT_EQ(pendingLate.wait().body, "done");
}

TEST_F(AStop, EndsATransferThatEndsTooLate) {
  Transfer late = transferTo(silent.url());
  late.mayEndLate = true;
  PendingOutcome pending;
  thread.start(std::move(late), pending.handler());
  ASSERT_TRUE(silent.waitForRequests(1));
  thread.stop(std::chrono::milliseconds(50));
  expectError(pending.wait(), TransferErrorCode::kStopping);
}

TEST_F(AStop, LeavesHandlersThatComeAfterItUnused) {
  thread.stop(std::chrono::milliseconds(0));
  PendingOutcome transfer;
  PendingOutcome failure;
  thread.start(transferTo(silent.url()), transfer.handler());
  thread.fail(http::transferError(TransferErrorCode::kFailed), failure.handler());
  thread.cancel(1);
  EXPECT_THROW(transfer.wait(), std::future_error);
  EXPECT_THROW(failure.wait(), std::future_error);
  EXPECT_EQ(silent.connectionCount(), 0);
}

TEST_F(AStop, AnswersWhatAHandlerStartsMeanwhile) {
  PendingOutcome second;
  auto handler = second.handler();
  thread.start(transferTo(silent.url()), [&](const auto&, const auto&, const auto&) {
    thread.start(transferTo(silent.url()), handler);
  });
  thread.stop(std::chrono::milliseconds(0));
  expectError(second.wait(), TransferErrorCode::kStopping);
}

TEST_F(ATransfer, ThatFailsBeforeItBeginsFailsOnTheTransferThread) {
  PendingOutcome pending;
  thread.fail(http::transferError(TransferErrorCode::kNoServer), pending.handler());
  const Outcome outcome = pending.wait();
  expectError(outcome, TransferErrorCode::kNoServer);
  EXPECT_NE(outcome.thread, std::this_thread::get_id());
}

class ATimer : public ATransfer {};

TEST_F(ATimer, RunsItsWorkOnceOnTheTransferThreadWhenItsTimeHasCome) {
  std::vector<std::string> ran;
  std::promise<std::thread::id> done;
  thread.after(std::chrono::hours(1), [&] { ran.emplace_back("in an hour"); });
  thread.after(std::chrono::milliseconds(20), [&] {
    ran.emplace_back("later");
    done.set_value(std::this_thread::get_id());
  });
  thread.after(std::chrono::milliseconds(0), [&] { ran.emplace_back("at once"); });
  EXPECT_NE(done.get_future().get(), std::this_thread::get_id());
  thread.stop(std::chrono::milliseconds(0));
  EXPECT_EQ(ran, (std::vector<std::string>{"at once", "later"}));
}

TEST_F(ATimer, MaySetAnotherOneAndLetsTransfersIn) {
  const LoopbackServer server(httpAnswer("x"));
  std::atomic<bool> goesOn = true;
  std::function<void()> again = [&] {
    if (goesOn) thread.after(std::chrono::milliseconds(0), again);
  };
  again();
  EXPECT_EQ(exchangeWith(server).body, "x");
  goesOn = false;
  thread.stop(std::chrono::hours(1));  // before what the timer refers to goes
}

TEST_F(ATimer, IsDroppedWhenTheThreadStops) {
  auto held = std::make_shared<int>();
  thread.after(std::chrono::hours(1), [held] {});
  thread.stop(std::chrono::hours(1));
  EXPECT_EQ(held.use_count(), 1);
  thread.after(std::chrono::milliseconds(0), [held] {});
  EXPECT_EQ(held.use_count(), 1);
}

TEST_F(ATimer, SurvivesWorkThatThrows) {
  std::promise<void> done;
  thread.after(std::chrono::milliseconds(0), [] { throw std::runtime_error("the work's fault"); });
  thread.after(std::chrono::milliseconds(1), [&] { done.set_value(); });
  done.get_future().wait();
  EXPECT_THAT(log.texts(), testing::ElementsAre(HasSubstr("the work's fault")));
}

}  // namespace
