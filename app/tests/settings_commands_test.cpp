#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "config/credentials.hpp"

namespace quillmar::testing {
namespace {

using SettingsTest = CommandTest;

constexpr const char* kDefaultHotkeys =
    R"([{"key":"Shift+!","action":"limit_buy","quantity":1.0,"price_offset":null},)"
    R"({"key":"Shift+@","action":"limit_buy","quantity":2.0,"price_offset":null},)"
    R"({"key":"Alt+1","action":"limit_sell","quantity":1.0,"price_offset":0.05},)"
    R"({"key":"Alt+2","action":"limit_sell","quantity":2.0,"price_offset":0.05},)"
    R"({"key":"Shift+C","action":"close_half","quantity":null,"price_offset":null},)"
    R"({"key":"Shift+X","action":"close_position","quantity":null,"price_offset":null}])";

std::string payload(const std::string& password, const std::string& broker_type = "dxtrade") {
  return R"({"config":{"broker_type":")" + broker_type +
         R"(","base_url":"https://new.example","username":"trader2","password":")" + password +
         R"(","gateway_address":"","client_id":null,"account_id":"","allow_live":false,"theme":null}})";
}

TEST_F(SettingsTest, GetConfigWithNothingHeldOrStored) {
  auto& h = start(std::nullopt);
  EXPECT_EQ(h.invoke("get_config"),
            (CommandReply{true, true,
                          R"({"broker_type":"dxtrade","base_url":"","username":"","password":"","gateway_address":"",)"
                          R"("client_id":null,"account_id":"","allow_live":false,"theme":null})"}));
  EXPECT_EQ(h.invoke("get_hotkeys").text, "[]");
  EXPECT_EQ(h.invoke("save_theme", R"({"theme":"terminal"})").text, "null");
  EXPECT_FALSE(std::filesystem::exists(config_file()));
}

TEST_F(SettingsTest, GetConfigFromTheHeldSettings) {
  ASSERT_TRUE(save_credentials("trader@example.com", "s3cret"));
  Config c = dxtrade_config();
  c.broker.broker_type = BrokerType::Ibkr;
  c.broker.gateway_address = "127.0.0.1:4002";
  c.broker.client_id = 2001;
  c.account.id = "A1";
  c.account.allow_live = true;
  c.theme = "blood";
  auto& h = start(c);
  EXPECT_EQ(h.invoke("get_config").text,
            R"({"broker_type":"ibkr","base_url":"https://platform.example","username":"trader@example.com",)"
            R"("password":"","gateway_address":"127.0.0.1:4002","client_id":2001,"account_id":"A1",)"
            R"("allow_live":true,"theme":"blood"})");
  EXPECT_EQ(h.invoke("get_hotkeys").text, kDefaultHotkeys);
}

TEST_F(SettingsTest, SaveConfigStoresCredentialsAndSettings) {
  ASSERT_TRUE(save_credentials("trader@example.com", "old-pass"));
  Config held = dxtrade_config();
  held.hotkeys = {HotkeyBinding{"F1", "limit_buy", 5.0, std::nullopt}};
  held.theme = "metal";
  held.tui.refresh_ms = 250;
  held.tui.debug_log = "debug.log";
  auto& h = start(held);

  // An empty password keeps the stored one; the user name is replaced.
  EXPECT_EQ(h.invoke("save_config", payload("", "IBKR")), (CommandReply{true, true, "null"}));
  auto creds = load_credentials();
  ASSERT_TRUE(creds);
  EXPECT_EQ(*creds, std::make_pair(std::string("trader2"), std::string("old-pass")));
  EXPECT_EQ(h.event_names(), std::vector<std::string>{"hotkeys-updated"});
  EXPECT_EQ(h.events().events()[0].payload, "null");

  // "IBKR" is not "ibkr"; empty gateway and account are left out; hotkeys and theme are kept and
  // the display settings reset.
  EXPECT_EQ(read_text(config_file()),
            "theme = \"metal\"\n\n[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"https://new.example\"\n\n"
            "[account]\nallow_live = false\n\n[tui]\nrefresh_ms = 100\n\n[[hotkeys]]\nkey = \"F1\"\n"
            "action = \"limit_buy\"\nquantity = 5.0\n");
  EXPECT_EQ(h.invoke("get_config").text,
            R"({"broker_type":"dxtrade","base_url":"https://new.example","username":"trader2","password":"",)"
            R"("gateway_address":"","client_id":null,"account_id":"","allow_live":false,"theme":"metal"})");

  EXPECT_EQ(h.invoke("save_config", payload("new-pass")).text, "null");
  EXPECT_EQ(load_credentials()->second, "new-pass");
}

TEST_F(SettingsTest, AnUnreadablePasswordIsNeverErased) {
  ASSERT_TRUE(save_credentials("trader@example.com", "keep-me"));
  store_->fail_reads("password.quillmar", platform::CredentialError::platform_failure("locked"));
  auto& h = start();
  EXPECT_EQ(h.invoke("save_config", payload("")).text, "null");
  store_->fail_reads("password.quillmar", std::nullopt);
  EXPECT_EQ(*load_credentials(), std::make_pair(std::string("trader2"), std::string("keep-me")));
}

TEST_F(SettingsTest, FirstSaveStartsWithTheDefaultHotkeys) {
  auto& h = start(std::nullopt);
  EXPECT_EQ(h.invoke("save_config", payload("pw")).text, "null");
  EXPECT_EQ(h.invoke("get_hotkeys").text, kDefaultHotkeys);
  auto reloaded = load_config();
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->hotkeys, default_hotkeys());
}

TEST_F(SettingsTest, SaveFailures) {
  auto& h = start();
  store_->fail_writes("username.quillmar", platform::CredentialError::no_storage_access("no keyring"));
  EXPECT_EQ(h.invoke("save_config", payload("pw")).text,
            "Failed to save credentials: config error: Failed to save username to keyring: Couldn't access platform "
            "secure storage: no keyring");
  store_->fail_writes("username.quillmar", std::nullopt);

  // The settings folder's place is taken by a file: the file cannot be written.
  write_text(folder() / "quillmar", "not a folder");
  std::string reply = h.invoke("save_config", payload("pw")).text;
  EXPECT_EQ(reply.rfind("Failed to save config: config error: Failed to create config directory ", 0), 0u) << reply;
  EXPECT_EQ(h.invoke("get_config").text.find("new.example"), std::string::npos);
  reply = h.invoke("save_theme", R"({"theme":"cyberpunk"})").text;
  EXPECT_EQ(reply.rfind("Failed to save config: config error: ", 0), 0u) << reply;
  // The held settings keep the new theme although the file could not take it.
  EXPECT_NE(h.invoke("get_config").text.find(R"("theme":"cyberpunk")"), std::string::npos);
  EXPECT_TRUE(h.event_names().empty());
}

TEST_F(SettingsTest, SaveTheme) {
  Config c = dxtrade_config();
  c.theme = "blood";
  auto& h = start(c);
  EXPECT_EQ(h.invoke("save_theme", R"({"theme":"terminal"})").text, "null");
  EXPECT_NE(read_text(config_file()).find("theme = \"terminal\""), std::string::npos);
  for (const char* cleared : {"default", ""}) {
    EXPECT_EQ(h.invoke("save_theme", std::string(R"({"theme":")") + cleared + "\"}").text, "null");
    EXPECT_EQ(read_text(config_file()).find("theme"), std::string::npos);
    EXPECT_NE(h.invoke("get_config").text.find(R"("theme":null)"), std::string::npos);
    EXPECT_EQ(h.invoke("save_theme", R"({"theme":"x"})").text, "null");
  }
}

TEST_F(SettingsTest, AThemeSavedDuringSaveConfigIsKept) {
  auto& h = start();
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto config = h.invoke_async("save_config", payload("pw"));
    auto theme = h.invoke_async("save_theme", R"({"theme":"t)" + std::to_string(round) + "\"}");
    ASSERT_EQ(CommandHarness::wait(config).text, "null");
    ASSERT_EQ(CommandHarness::wait(theme).text, "null");
    // Whichever ran first, the theme is in the held settings and in the file.
    const std::string want = "t" + std::to_string(round);
    EXPECT_NE(h.invoke("get_config").text.find("\"theme\":\"" + want + "\""), std::string::npos);
    EXPECT_NE(read_text(config_file()).find("theme = \"" + want + "\""), std::string::npos);
  }
}

}  // namespace
}  // namespace quillmar::testing
