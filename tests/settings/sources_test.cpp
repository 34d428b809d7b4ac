// Where the settings come from: seeded defaults, or a mail store folder, a
// file or a server named by a URL.
#include <algorithm>

#include "settings/ServerUrl.h"
#include "tests/settings/SettingsFixture.h"

namespace postwarden {
namespace {

constexpr const char* kFolder = "Public Folders/All Public Folders/IT";
constexpr const char* kExchange = "FetchSettingsFromExchange";
constexpr const char* kNetwork = "FetchSettingsFromNetworkLocation";

using FetchTest = SettingsTest;

TEST_F(FetchTest, ExchangeItemFoundAndReadAndAMissingOneIsNoError) {
    Publish(kFolder, Document(), "2", "Other item");
    EXPECT_FALSE(s.FetchSettingsFromExchange(kFolder));
    EXPECT_EQ(Lines(kExchange).back(), "Failed to find 'Post Warden Settings'");
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(platform.settingWrites.empty());

    Forget();
    Publish(kFolder, Document(), "2");
    EXPECT_TRUE(s.FetchSettingsFromExchange(kFolder));
    EXPECT_EQ(Lines(kExchange),
              (std::vector<std::string>{
                  "Logged on: True", "Fetching public folder from " + std::string(kFolder),
                  "Found 'Post Warden Settings'; Format: 2", "Read settings successfully: True"}));
    EXPECT_EQ(Stored(keys::kMaxNumberOfRecipients), "25");
    EXPECT_EQ(platform.store.logons, 2);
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

TEST_F(FetchTest, ExchangeFailuresEndTheFetch) {
    // The operation that fails ("" for the missing folder), and the trace lines before.
    const std::pair<std::string, size_t> cases[] = {
        {"CreateMapiSession", 0},  {"Logon", 0},      {"", 1},
        {"Folder.Items", 2},       {"Items.Find", 2}, {"Message.Property", 2},
        {"Engine.Application", 0},
    };
    for (const auto& [operation, linesBefore] : cases) {
        SCOPED_TRACE(operation);
        platform.log.clear();
        platform.store.folders.clear();
        if (!operation.empty()) {
            Publish(kFolder, Document());
            platform.FailOn(operation, RuntimeError(errors::kDeviceIO, "broken"));
        }
        EXPECT_FALSE(s.FetchSettingsFromExchange(kFolder));
        platform.Heal(operation);
        EXPECT_EQ(platform.Messages("trace").size(), linesBefore);
        const std::string reason = operation.empty() ? "The folder could not be found" : "broken";
        EXPECT_EQ(Events(), Reported(1, kExchange, "Error occurred.  Reason: " + reason));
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
                  Reported(1, kNetwork, "Error occurred.  Reason: " + std::string(reason)));
    }
    EXPECT_TRUE(platform.settingWrites.empty());
}

TEST(ServerUrlTest, TellsUrlsFromPaths) {
    const std::pair<const char*, bool> cases[] = {
        {"https://corp.example/pw.xml", true},
        {"imaps://mail.corp.example/Public/Settings", true},
        {"file:///srv/pw.xml", true},
        {"/srv/share/pw.xml", false},
        {"\\\\server\\share\\pw.xml", false},
        {"/srv/odd://name", false},
        {"://host/x", false},
        {"", false},
    };
    for (const auto& [source, url] : cases) EXPECT_EQ(IsServerUrl(source), url) << source;
}

TEST(ServerUrlTest, HidesThePasswordAndNothingElseWhenItCan) {
    const std::pair<const char*, const char*> cases[] = {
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
    for (const auto& [url, hidden] : cases) {
        const std::string shown = WithoutPassword(url);
        EXPECT_EQ(shown, hidden) << url;
        EXPECT_EQ(shown.find("cret"), std::string::npos) << url;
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

TEST_F(ServerSourceTest, AUrlIsFetchedFromItsServerWithThePolicyOrTheFailureReported) {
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

    // A fetch that fails is reported and changes nothing.
    Forget();
    EXPECT_FALSE(s.FetchSettingsFromNetworkLocation("https://pw:hunter22@corp.example/none.xml"));
    EXPECT_EQ(Events(),
              Reported(1, kNetwork, "Error occurred.  Reason: The fetch failed: not found"));
    EXPECT_TRUE(platform.settingWrites.empty());
    ExpectNowhere("hunter22");
}

TEST_F(ServerSourceTest, AnImapFolderIsReadThroughAServerSessionOrTheFetchEnds) {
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

    // A server that cannot be reached ends the fetch.
    Forget();
    const std::string reason = "Logon to the mail server failed: Login denied";
    platform.FailOn("Logon", RuntimeError(-2147221231, reason));
    EXPECT_FALSE(s.FetchSettingsFromExchange("imaps://alice:hunter22@mail.example/P"));
    EXPECT_TRUE(Lines(kExchange).empty());
    EXPECT_EQ(Events(), Reported(1, kExchange, "Error occurred.  Reason: " + reason));
}

// Two servers that do not answer hold a send no longer than one.
TEST_F(ServerSourceTest, TheFetchesOfOneRefreshShareOneDeadline) {
    platform.SetSetting(keys::kFetchSettingsExchangePublicFolder, "imaps://mail.example/P");
    platform.SetSetting(keys::kFetchSettingsNetworkLocation, "https://corp.example/pw.xml");
    // Twice: each refresh starts a limit of its own.
    for (int refresh = 0; refresh < 2; ++refresh) {
        platform.serverFetches.clear();
        const auto start = std::chrono::steady_clock::now();
        s.EnsureDefaultSettings();  // no folder there, so the file is fetched too
        ASSERT_EQ(platform.serverFetches.size(), 2u);
        const auto deadline = platform.serverFetches[0].second.deadline;
        EXPECT_EQ(platform.serverFetches[1].second.deadline, deadline);
        EXPECT_GE(deadline, start + std::chrono::seconds(10));
        EXPECT_LE(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    }
}

constexpr const char* kSource = "EnsureDefaultSettings";
constexpr const char* kUsingDefaults = "No exchange folder or network file present, using defaults";

std::vector<std::string> WithDefaultsLine(std::vector<std::string> trace) {
    trace.insert(trace.begin(), kUsingDefaults);
    return trace;
}

using EnsureDefaultSettingsTest = SettingsTest;

TEST_F(EnsureDefaultSettingsTest,
       FirstOpenSeedsTheEighteenKeysThenTracesThemAndTheSecondOnlyTraces) {
    s.EnsureDefaultSettings();

    EXPECT_EQ(Lines(kSource), WithDefaultsLine(kSeededTrace));
    std::vector<std::string> order = TracedKeys();
    order.push_back("SeparatePromptsWanted");
    order.push_back("SendDelaySeconds");
    EXPECT_EQ(platform.settingWrites, order);
    EXPECT_EQ(Stored("SeparatePromptsWanted"), "1");
    // No countdown before a send until someone asks for one.
    EXPECT_EQ(Stored("SendDelaySeconds"), "0");
    EXPECT_EQ(Stored("MaxNumberOfRecipients"), "0");
    EXPECT_EQ(Stored("FetchSettingsExchangePublicFolder"), "<absent>");
    for (const fakes::LogLine& line : platform.log) {
        EXPECT_EQ(line.level, 0);
        EXPECT_EQ(line.kind, "trace");
    }

    // The second open only traces.
    Forget();
    s.EnsureDefaultSettings();
    EXPECT_TRUE(platform.settingWrites.empty());
    EXPECT_EQ(Lines(kSource), kSeededTrace);
}

TEST_F(EnsureDefaultSettingsTest, AMarkerOfMinusTwoSeedsAgainOnEveryOpen) {
    platform.SetSetting(keys::kPromptForOutsideDomainsWanted, "-2");
    platform.SetSetting(keys::kMessageForAnySend, "changed by hand");
    for (int open = 0; open < 2; ++open) {
        platform.log.clear();
        s.EnsureDefaultSettings();
        EXPECT_EQ(Lines(kSource), WithDefaultsLine(kSeededTrace));
        platform.SetSetting(keys::kPromptForOutsideDomainsWanted, " -2 ");
    }
}

TEST_F(EnsureDefaultSettingsTest, AStoredMarkerKeepsEverythingElseAsItIs) {
    // Only the marker is left: nothing is filled in, absent keys trace as 0 or empty.
    // Switches and counts are traced as the converted number.
    platform.SetSetting(keys::kPromptForOutsideDomainsWanted, "07");
    platform.SetSetting(keys::kSeparateDLsWanted, " 3");
    platform.SetSetting(keys::kListOfKeywords, "a\r\nb");
    s.EnsureDefaultSettings();
    EXPECT_TRUE(platform.settingWrites.empty());
    const std::vector<std::string> lines = Lines(kSource);
    ASSERT_EQ(lines.size(), 27u);
    EXPECT_EQ(lines[0], "PromptForOutsideDomainsWanted: 7");
    EXPECT_EQ(lines[2], "MessageForOutsideDomains: ");
    EXPECT_EQ(lines[7], "ListOfKeywords: a\r\nb");
    EXPECT_EQ(lines[10], "MaxNumberOfRecipients: 0");
    EXPECT_EQ(lines[11], "SeparateDLsWanted: 3");
    EXPECT_EQ(lines[15], "PromptForAnySendWanted: 0");
    // The later rules' settings too: absent, as 0 or empty.
    EXPECT_EQ(lines[18], "MaxNumberOfOrganisations: 0");
    EXPECT_EQ(lines[21], "ListOfAttachmentWords: ");
    EXPECT_EQ(lines[25], "PromptForLookAlikeDomainsWanted: 0");
}

// A switch that is no number ends the routine, after the groups traced before it.
TEST_F(EnsureDefaultSettingsTest, ASwitchThatIsNoNumberEndsTheRoutineAtStepEight) {
    const struct {
        const char* marker;
        const char* keywordsSwitch;
        size_t traced;
        const char* reason;
    } cases[] = {
        {"", "0", 0, "Type mismatch"},    {"abc", "0", 0, "Type mismatch"},
        {"1.0", "0", 0, "Type mismatch"}, {"99999999999", "0", 0, "Overflow"},
        {"0", "on", 6, "Type mismatch"},  // the first two groups
    };
    for (const auto& c : cases) {
        platform.SetSetting(keys::kPromptForOutsideDomainsWanted, c.marker);
        platform.SetSetting(keys::kPromptForKeywordsWanted, c.keywordsSwitch);
        Forget();
        s.EnsureDefaultSettings();
        EXPECT_TRUE(platform.settingWrites.empty()) << c.marker;
        EXPECT_EQ(Lines(kSource).size(), c.traced) << c.marker;
        EXPECT_EQ(Events(), Reported(0, kSource,
                                     "Error occurred at line 8.  Reason:" + std::string(c.reason)))
            << c.marker;
    }
}

TEST_F(EnsureDefaultSettingsTest, AFailingStoreIsReportedWithTheStepReached) {
    platform.FailOn("GetSetting", RuntimeError(errors::kDeviceIO, "disk gone"));
    s.EnsureDefaultSettings();
    EXPECT_EQ(Events(), Reported(0, kSource, "Error occurred at line 2.  Reason:disk gone"));

    platform.Heal("GetSetting");
    platform.log.clear();
    platform.FailOn("SaveSetting", RuntimeError(errors::kDeviceIO, "read-only"));
    s.EnsureDefaultSettings();
    EXPECT_EQ(Lines(kSource), std::vector<std::string>{kUsingDefaults});
    EXPECT_EQ(Events(), Reported(0, kSource, "Error occurred at line 8.  Reason:read-only"));
}

// --- With central sources ---

constexpr const char* kCentralFolder = "Public Folders\\All Public Folders\\IT";
constexpr const char* kFile = "\\\\server\\share\\postwarden.xml";

// Both sources named: the folder, and the file should the folder fail.
class CentralSourcesTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        platform.SetSetting(keys::kFetchSettingsExchangePublicFolder, kCentralFolder);
        platform.SetSetting(keys::kFetchSettingsNetworkLocation, kFile);
    }
    // The stored settings except the location keys.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> out;
        for (const auto& [key, value] : platform.settings) out[std::get<2>(key)] = value;
        return out;
    }
};

TEST_F(CentralSourcesTest, AFolderThatDeliversWinsAndNothingIsSeeded) {
    platform.files[kFile] = Document();
    Publish(kCentralFolder, Document());

    s.EnsureDefaultSettings();
    EXPECT_EQ(platform.CallsOf("ReadTextFile"), 0);
    EXPECT_EQ(platform.settingWrites, ImportedKeys());
    EXPECT_FALSE(platform.Setting(keys::kSeparatePromptsWanted));
    const std::vector<std::string> lines = Lines(kSource);
    ASSERT_EQ(lines.size(), 27u);
    EXPECT_EQ(lines[1], "ListOfOutsideDomains: corp.example\r\n*.corp.example");
    EXPECT_EQ(lines[10], "MaxNumberOfRecipients: 25");
    EXPECT_EQ(lines[16], "MessageForAnySend: ");
}

TEST_F(CentralSourcesTest, BothFailingOnAFreshStoreSeedsTheDefaultsThenTheFileIsTried) {
    Publish(kCentralFolder, "not xml");
    s.EnsureDefaultSettings();
    EXPECT_EQ(Lines(kExchange).back(), "Read settings successfully: False");
    EXPECT_EQ(Lines(kSource), WithDefaultsLine(kSeededTrace));
    EXPECT_EQ(platform.settingWrites.size(), 29u);

    Forget();
    platform.files[kFile] = Document();
    s.EnsureDefaultSettings();
    EXPECT_EQ(platform.settingWrites, ImportedKeys());
    EXPECT_TRUE(platform.Logged("Read settings successfully: True"));
    EXPECT_FALSE(platform.Logged(kUsingDefaults));
}

TEST_F(CentralSourcesTest, AFailedFetchOnAnInitialisedStoreChangesNothing) {
    s.EnsureDefaultSettings();
    platform.SetSetting(keys::kListOfKeywords, "local");
    const auto before = Snapshot();
    platform.settingWrites.clear();

    for (const std::string& body :
         {std::string("<broken"), Document().replace(Document().find(">25<") + 1, 2, "x")}) {
        platform.files[kFile] = body;
        s.EnsureDefaultSettings();
        EXPECT_TRUE(platform.settingWrites.empty());
        EXPECT_EQ(Snapshot(), before);
    }
    platform.files.clear();
    s.EnsureDefaultSettings();
    EXPECT_EQ(Snapshot(), before);
}

}  // namespace
}  // namespace postwarden
