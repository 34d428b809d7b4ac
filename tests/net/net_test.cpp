// The parts of platform/net/ that need no server: the IMAP answers read, the
// URLs taken apart, and fetches of file:// URLs under the policy's limits; and
// the time limit, against a loopback port that never answers. The servers
// themselves are met in tests/servers/.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <map>

#include "platform/UniqueFd.h"
#include "platform/net/CurlSession.h"
#include "platform/net/ImapResponse.h"
#include "platform/net/ImapSession.h"
#include "platform/net/UrlFetch.h"
#include "tests/TempFolder.h"
#include "util/Limits.h"

namespace postwarden::net {
namespace {

TEST(ImapResponseTest, SearchNumbersFromEverySearchLine) {
    const struct {
        const char* responses;
        std::vector<uint32_t> numbers;
    } cases[] = {
        {"* SEARCH 1 4 7\r\n", {1, 4, 7}},
        {"* SEARCH\r\n", {}},
        {"* search 12\r\n* SEARCH 3\r\n", {12, 3}},
        {"* 3 EXISTS\r\n* SEARCH 2\r\n* OK done\r\n", {2}},
        {"* SEARCHED 5\r\n", {}},
        {"* SEARCH 4294967295 4294967296 x9 9\n", {4294967295u, 9}},
        {"* SEARCH  5   6 \r\n", {5, 6}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseSearchResponse(c.responses), c.numbers) << c.responses;
    }
}

TEST(ImapResponseTest, QuotedStringsEscapeOrRefuseAndMailboxPathsAreEncoded) {
    EXPECT_EQ(QuotedString("Post Warden Settings"), "\"Post Warden Settings\"");
    EXPECT_EQ(QuotedString("a \"b\" \\c"), "\"a \\\"b\\\" \\\\c\"");
    EXPECT_EQ(QuotedString(""), "\"\"");
    EXPECT_EQ(QuotedString("line\r\nA001 LOGOUT"), std::nullopt);
    EXPECT_EQ(QuotedString("Größe"), std::nullopt);
    EXPECT_EQ(EncodedMailboxPath("Public/Settings"), "Public/Settings");
    EXPECT_EQ(EncodedMailboxPath("IT Team/Post;Warden"), "IT%20Team/Post%3BWarden");
    EXPECT_EQ(EncodedMailboxPath("a%b?c#d"), "a%25b%3Fc%23d");
}

TEST(ImapResponseTest, TheNewestMessageWithExactlyTheSubjectIsChosen) {
    constexpr const char* kSubject = "Post Warden Settings";
    const struct {
        std::vector<uint32_t> uids;
        std::map<uint32_t, std::string> subjects;  // kSubject where none is given
        std::optional<uint32_t> chosen;
        std::vector<uint32_t> read;  // the subjects read, in order
    } cases[] = {
        {{1, 4, 7}, {}, 7, {7}},
        // Out of order, the newest only nearly the subject.
        {{9, 3, 12, 5}, {{12, "Re: Post Warden Settings"}, {5, "Lunch"}}, 9, {12, 9}},
        {{2, 8}, {{2, "post warden settings"}, {8, "Post Warden Settings "}}, std::nullopt, {8, 2}},
        {{}, {}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> read;
        const auto subjectOf = [&](uint32_t uid) {
            read.push_back(uid);
            const auto given = c.subjects.find(uid);
            return given == c.subjects.end() ? std::string(kSubject) : given->second;
        };
        EXPECT_EQ(NewestWithSubject(c.uids, kSubject, subjectOf), c.chosen) << c.uids.size();
        EXPECT_EQ(read, c.read) << c.uids.size();
    }
}

TEST(UrlPartsTest, CredentialsAreDecodedAndKeptInTheRoot) {
    const UrlParts parts = ParseUrl("IMAPS://alice:s%40cret@Mail.Example:1993/Public/Settings?x");
    EXPECT_EQ(parts.scheme, "imaps");
    EXPECT_EQ(parts.host, "mail.example");
    EXPECT_EQ(parts.user, "alice");
    EXPECT_EQ(parts.password, "s@cret");
    EXPECT_EQ(parts.port, "1993");
    EXPECT_EQ(parts.path, "/Public/Settings");
    EXPECT_EQ(parts.root, "imaps://alice:s%40cret@Mail.Example:1993/");
}

TEST(ImapSessionTest, OnlyImapUrlsMakeASession) {
    EXPECT_NO_THROW(CreateImapSession("imap://mail.example/INBOX", FetchPolicy{}));
    EXPECT_NO_THROW(CreateImapSession("imaps://mail.example/INBOX", FetchPolicy{}));
    EXPECT_THROW(CreateImapSession("https://mail.example/INBOX", FetchPolicy{}), RuntimeError);
    // Nothing is sent before the logon, so nothing can be opened either.
    auto session = CreateImapSession("imaps://mail.example/INBOX", FetchPolicy{});
    EXPECT_FALSE(session->LoggedOn());
    EXPECT_THROW(session->GetFolderFromPath("imaps://mail.example/INBOX"), RuntimeError);
}

TEST(FileUrlTest, AFileUrlIsReadAsItIsUpToTheSizeLimit) {
    testing::TempFolder dir;
    const std::string text = "<PostWarden>\r\n\xC3\xA4</PostWarden>";
    testing::WriteFile(dir.File("pw.xml"), text);
    FetchPolicy policy;
    policy.maxBytes = text.size();
    EXPECT_EQ(FetchUrl("file://" + dir.File("pw.xml"), policy), text);
    policy.maxBytes = text.size() - 1;
    try {
        FetchUrl("file://" + dir.File("pw.xml"), policy);
        FAIL() << "read";
    } catch (const RuntimeError& error) {
        EXPECT_EQ(error.Number(), limits::kErrorTooLarge);
        EXPECT_EQ(error.Description(), "The fetched document is larger than " +
                                           std::to_string(text.size() - 1) +
                                           " bytes, the limit for a settings document");
    }
}

TEST(FileUrlTest, FailuresSayWhyAndNeverShowThePassword) {
    testing::TempFolder dir;
    const struct {
        std::string url;
        std::string extraCaFile;
        std::string reason;  // a part of the description
    } cases[] = {
        {"https://alice:hunter22@[bad/pw.xml", "", "The URL cannot be read: "},
        {"file://" + dir.File("none.xml"), "", "The fetch failed: "},
        {"ftp://alice:hunter22@127.0.0.1/pw.xml", "", "The fetch failed: "},
        {"gopher://127.0.0.1/pw.xml", "", "The fetch failed: "},
        // Port 1 on loopback: nobody listens there.
        {"http://alice:hunter22@127.0.0.1:1/pw.xml", "", "The fetch failed: "},
        {"https://127.0.0.1:1/pw.xml", dir.File("no-ca.pem"),
         "The extra certificate authority file " + dir.File("no-ca.pem") +
             " cannot be read: File not found"},
    };
    for (const auto& c : cases) {
        FetchPolicy policy;
        policy.extraCaFile = c.extraCaFile;
        try {
            FetchUrl(c.url, policy);
            ADD_FAILURE() << c.url << " was fetched";
        } catch (const RuntimeError& error) {
            EXPECT_NE(error.Description().find(c.reason), std::string::npos)
                << c.url << ": " << error.Description();
            EXPECT_EQ(error.Description().find("hunter22"), std::string::npos);
        }
    }
}

// A loopback port whose connections the kernel accepts and nobody answers.
class SilentPort {
  public:
    SilentPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        auto* any = reinterpret_cast<sockaddr*>(&address);
        if (::bind(socket_.Get(), any, size) != 0 || ::listen(socket_.Get(), 8) != 0 ||
            ::getsockname(socket_.Get(), any, &size) != 0) {
            ADD_FAILURE() << "no loopback port";
        }
        port_ = ntohs(address.sin_port);
    }
    std::string Url(const std::string& scheme, const std::string& path) const {
        return scheme + "://alice:hunter22@127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    UniqueFd socket_;
    int port_ = 0;
};

// The fetches of one settings refresh share one deadline: the first that
// meets a silent server ends by it, and the next, with no time left, at once.
TEST(DeadlineTest, FetchesEndByTheSharedDeadlineWithTheTimeLimitsText) {
    SilentPort silent;
    FetchPolicy policy;
    const auto start = std::chrono::steady_clock::now();
    policy.deadline = start + std::chrono::milliseconds(300);
    const std::function<void()> fetches[] = {
        [&] { FetchUrl(silent.Url("https", "/pw.xml"), policy); },
        [&] { CreateImapSession(silent.Url("imaps", "/P"), policy)->Logon(); },
    };
    for (const auto& fetch : fetches) {
        try {
            fetch();
            ADD_FAILURE() << "fetched";
        } catch (const RuntimeError& error) {
            EXPECT_TRUE(
                error.Description().starts_with("The fetch did not finish within 10 "
                                                "seconds ("))
                << error.Description();
            EXPECT_EQ(error.Description().find("hunter22"), std::string::npos);
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
}  // namespace postwarden::net
