// Central settings from a mail store folder, a file or a server named by a URL:
// which routine a source goes to, what the trace shows of it, and what the
// fetch is told to trust.
#include <algorithm>

#include "settings/ServerUrl.h"
#include "tests/settings/SettingsFixture.h"

namespace postwarden {
namespace {

constexpr const char* kFolder = "Public Folders/All Public Folders/IT";
constexpr const char* kExchange = "FetchSettingsFromExchange";
constexpr const char* kNetwork = "FetchSettingsFromNetworkLocation";

using FetchTest = SettingsTest;

TEST_F(FetchTest, ExchangeItemFoundAndRead) {
    Publish(kFolder, Document(), "2");
    EXPECT_TRUE(s.FetchSettingsFromExchange(kFolder));
    EXPECT_EQ(Lines(kExchange),
              (std::vector<std::string>{
                  "Logged on: True", "Fetching public folder from " + std::string(kFolder),
                  "Found 'Post Warden Settings'; Format: 2", "Read settings successfully: True"}));
    EXPECT_EQ(Stored(keys::kMaxNumberOfRecipients), "25");
    EXPECT_EQ(platform.store.logons, 1);
    EXPECT_TRUE(Events().empty());
}

TEST_F(FetchTest, OutlookNineAndANotLoggedOnSessionStillRead) {
    Publish(kFolder, Document())->properties.erase("BodyFormat");  // reading it would fail
    engine->application->version = "9.0.0.2416";
    platform.store.loggedOnAfterLogon = false;
    EXPECT_TRUE(s.FetchSettingsFromExchange(kFolder));
    EXPECT_EQ(Lines(kExchange)[0], "Logged on: False");
    EXPECT_EQ(Lines(kExchange)[2], "Found 'Post Warden Settings'");
}

TEST_F(FetchTest, AMissingItemIsNoError) {
    Publish(kFolder, Document(), "2", "Other item");
    EXPECT_FALSE(s.FetchSettingsFromExchange(kFolder));
    EXPECT_EQ(Lines(kExchange).back(), "Failed to find 'Post Warden Settings'");
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(platform.settingWrites.empty());
}

TEST_F(FetchTest, AnItemThatIsNoDocumentReadsAsFailed) {
    Publish(kFolder, "");
    EXPECT_FALSE(s.FetchSettingsFromExchange(kFolder));
    EXPECT_EQ(Lines(kExchange).back(), "Read settings successfully: False");
    ASSERT_EQ(Events().size(), 2u);
    EXPECT_EQ(Events()[1], "1|Postwarden.ReadSettingsFromXML|XML Contents:");
}

TEST_F(FetchTest, ExchangeFailuresEndTheFetch) {
    const struct {
        const char* operation;  // "" for the missing folder
        size_t linesBefore;
    } cases[] = {
        {"CreateMapiSession", 0},  {"Logon", 0},      {"", 1},
        {"Folder.Items", 2},       {"Items.Find", 2}, {"Message.Property", 2},
        {"Engine.Application", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        platform.log.clear();
        platform.store.folders.clear();
        if (*c.operation != '\0') {
            Publish(kFolder, Document());
            platform.FailOn(c.operation, RuntimeError(errors::kDeviceIO, "broken"));
        }
        EXPECT_FALSE(s.FetchSettingsFromExchange(kFolder));
        platform.Heal(c.operation);
        EXPECT_EQ(platform.Messages("trace").size(), c.linesBefore);
        EXPECT_EQ(Events(),
                  std::vector<std::string>{
                      "1|Postwarden.FetchSettingsFromExchange|Error occurred.  Reason: " +
                      std::string(*c.operation ? "broken" : "The folder could not be found")});
        EXPECT_EQ(platform.log.back().kind, "event");
        EXPECT_TRUE(platform.settingWrites.empty());
    }
}

// The body of a settings item is text already, whatever encoding its
// declaration names: it is not decoded again.
TEST_F(FetchTest, AnItemsBodyIsReadAsTheTextItIs) {
    std::string text = Document();
    text.replace(0, text.find('\n'), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
    text.replace(text.find("Blank?"), 6, "Größe?");
    Publish(kFolder, text);
    EXPECT_TRUE(s.FetchSettingsFromExchange(kFolder));
    EXPECT_EQ(Stored(keys::kMessageForBlankSubject), "Größe?");
    EXPECT_TRUE(Events().empty()) << testing::PrintToString(Events());
}

// A file that cannot be had or read is an error, without a result line.
TEST_F(FetchTest, AMissingFileOrOneInAnUnknownEncodingIsAFailedFetch) {
    std::string text = Document();
    text.replace(0, text.find('\n'), "<?xml version=\"1.0\" encoding=\"x-klingon\"?>");
    platform.files["/srv/pw.xml"] = text;
    const std::pair<const char*, const char*> cases[] = {
        {"/srv/none.xml", "File not found"},
        {"/srv/pw.xml", "The settings document's encoding \"x-klingon\" is not known"},
    };
    for (const auto& [path, reason] : cases) {
        platform.log.clear();
        EXPECT_FALSE(s.FetchSettingsFromNetworkLocation(path));
        EXPECT_EQ(Lines(kNetwork),
                  std::vector<std::string>{"Fetching file from " + std::string(path)});
        EXPECT_EQ(Events(),
                  std::vector<std::string>{"1|Postwarden.FetchSettingsFromNetworkLocation|"
                                           "Error occurred.  Reason: " +
                                           std::string(reason)});
    }
    EXPECT_TRUE(platform.settingWrites.empty());
}

TEST(ServerUrlTest, TellsUrlsFromPaths) {
    const struct {
        const char* source;
        bool url;
    } cases[] = {
        {"https://corp.example/pw.xml", true},
        {"imaps://mail.corp.example/Public/Settings", true},
        {"file:///srv/pw.xml", true},
        {"/srv/share/pw.xml", false},
        {"\\\\server\\share\\pw.xml", false},
        {"/srv/odd://name", false},
        {"://host/x", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsServerUrl(c.source), c.url) << c.source;
}

TEST(ServerUrlTest, HidesThePasswordAndNothingElseWhenItCan) {
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"https://corp.example/pw.xml", "https://corp.example/pw.xml"},
        {"imaps://alice@mail.example/Public/Settings",
         "imaps://alice@mail.example/Public/Settings"},
        {"imaps://alice:s3cret@mail.example/Public/Settings",
         "imaps://alice:****@mail.example/Public/Settings"},
        {"imaps://alice:s%40cret@mail.example:993/P", "imaps://alice:****@mail.example:993/P"},
        // Not encoded as it should be: hidden all the same.
        {"imaps://alice:s3/cret@mail.example/P", "imaps://alice:****@mail.example/P"},
        {"imaps://alice:s3@cret@mail.example/P", "imaps://alice:****@mail.example/P"},
        {"https://alice:s3?cret@corp.example/pw.xml", "https://alice:****@corp.example/pw.xml"},
        // When in doubt, more is hidden.
        {"imaps://mail.example:993/Public/it@corp", "imaps://mail.example:****@corp"},
    };
    for (const auto& c : cases) {
        const std::string shown = WithoutPassword(c.url);
        EXPECT_EQ(shown, c.shown) << c.url;
        EXPECT_EQ(shown.find("cret"), std::string::npos) << c.url;
    }
    // A path has no password, whatever it looks like.
    EXPECT_EQ(WithoutPassword("/srv/user:s3cret@share/pw.xml"), "/srv/user:s3cret@share/pw.xml");
}

class ServerSourceTest : public SettingsTest {
  protected:
    // No line of the log, trace or event, holds `secret`.
    void ExpectNowhere(const std::string& secret) const {
        for (const fakes::LogLine& line : platform.log) {
            EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
            EXPECT_EQ(line.source.find(secret), std::string::npos) << line.source;
        }
    }
};

TEST_F(ServerSourceTest, AUrlIsFetchedFromItsServerWithThePolicy) {
    const std::string url = "https://pw:hunter22@corp.example/pw.xml";
    platform.urls[url] = Document();
    platform.SetSetting(keys::kFetchSettingsExtraCAFile, "/etc/corp-ca.pem");
    EXPECT_TRUE(s.FetchSettingsFromNetworkLocation(url));
    EXPECT_EQ(Lines(kNetwork),
              (std::vector<std::string>{"Fetching file from https://pw:****@corp.example/pw.xml",
                                        "Read settings successfully: True"}));
    EXPECT_EQ(Stored(keys::kMaxNumberOfRecipients), "25");
    ASSERT_EQ(platform.serverFetches.size(), 1u);
    const FetchPolicy& policy = platform.serverFetches[0].second;
    EXPECT_EQ(policy.extraCaFile, "/etc/corp-ca.pem");
    EXPECT_EQ(policy.timeLimit, std::chrono::seconds(10));
    EXPECT_EQ(policy.maxBytes, limits::kMaxSettingsDocumentBytes);
    EXPECT_EQ(platform.CallsOf("ReadTextFile"), 0);
    ExpectNowhere("hunter22");
}

TEST_F(ServerSourceTest, AFetchThatFailsIsReportedAndChangesNothing) {
    const std::string url = "https://pw:hunter22@corp.example/none.xml";
    EXPECT_FALSE(s.FetchSettingsFromNetworkLocation(url));
    EXPECT_EQ(Events(), std::vector<std::string>{"1|Postwarden.FetchSettingsFromNetworkLocation|"
                                                 "Error occurred.  Reason: The fetch failed: "
                                                 "not found"});
    EXPECT_TRUE(platform.settingWrites.empty());
    ExpectNowhere("hunter22");
}

TEST_F(ServerSourceTest, AnImapFolderIsReadThroughAServerSession) {
    const std::string url = "imaps://alice:hunter22@mail.example/Public/Settings";
    Publish(url, Document());
    EXPECT_TRUE(s.FetchSettingsFromExchange(url));
    EXPECT_EQ(Lines(kExchange),
              (std::vector<std::string>{
                  "Logged on: True",
                  "Fetching public folder from imaps://alice:****@mail.example/Public/Settings",
                  "Found 'Post Warden Settings'; Format: 1", "Read settings successfully: True"}));
    EXPECT_EQ(Stored(keys::kListOfKeywords), "secret\r\nconfidential");
    EXPECT_EQ(platform.CallsOf("CreateMapiSession"), 0);
    ASSERT_EQ(platform.serverFetches.size(), 1u);
    EXPECT_EQ(platform.serverFetches[0].first, url);
    EXPECT_EQ(platform.serverFetches[0].second.extraCaFile, "");
    ExpectNowhere("hunter22");
}

TEST_F(ServerSourceTest, AMailServerThatCannotBeReachedEndsTheFetch) {
    platform.FailOn("Logon", RuntimeError(-2147221231,
                                          "Logon to the mail server failed: "
                                          "Login denied"));
    EXPECT_FALSE(s.FetchSettingsFromExchange("imaps://alice:hunter22@mail.example/P"));
    EXPECT_TRUE(Lines(kExchange).empty());
    EXPECT_EQ(Events(), std::vector<std::string>{"1|Postwarden.FetchSettingsFromExchange|Error "
                                                 "occurred.  Reason: Logon to the mail server "
                                                 "failed: Login denied"});
}

}  // namespace
}  // namespace postwarden
