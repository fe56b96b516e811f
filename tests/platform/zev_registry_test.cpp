#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include "registry.h"
#include "test_files.h"
#include "zev_registry.h"

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("VELMORA_REGISTRY", dir_.File("sub/registry").c_str(), 1); }
  TempDir dir_;
};

TEST_F(RegistryTest, ValuesByRootKeyAndNameWithoutCase) {
  EXPECT_EQ(dir_.File("sub/registry"), Registry_FilePath());
  std::string v;
  EXPECT_FALSE(Registry_GetValue(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora\\Location", "", &v));
  ASSERT_TRUE(Registry_SetValue(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora\\Location", "", "/opt/velmora"));
  ASSERT_TRUE(Registry_SetValue(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora", "PluginDir", "/opt/plugins=1"));
  EXPECT_TRUE(Registry_GetValue(REG_LOCAL_MACHINE, "software\\orvani\\velmora\\location", "", &v));
  EXPECT_EQ("/opt/velmora", v);
  EXPECT_TRUE(Registry_GetValue(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora", "plugindir", &v));
  EXPECT_EQ("/opt/plugins=1", v);
  EXPECT_FALSE(Registry_GetValue(REG_CURRENT_USER, "Software\\Orvani\\Velmora", "PluginDir", &v));
  ASSERT_TRUE(Registry_SetValue(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora", "PluginDir", "/b"));
  EXPECT_TRUE(Registry_GetValue(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora", "PluginDir", &v));
  EXPECT_EQ("/b", v);
  EXPECT_FALSE(Registry_SetValue(REG_LOCAL_MACHINE, "Software\\X", "Name", "two\nlines"));
  EXPECT_FALSE(Registry_SetValue(REG_LOCAL_MACHINE, "Software\\X", "a=b", "v"));

  ASSERT_TRUE(Registry_DeleteKey(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora"));
  EXPECT_FALSE(Registry_GetValue(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora\\Location", "", &v));
}

TEST_F(RegistryTest, ZevLibReadsTheUserValueBeforeTheMachineValue) {
  char out[64];
  EXPECT_EQ(0, GetRegistryValueZev("Software\\Orvani\\Velmora\\PluginDir", out, sizeof out));
  EXPECT_STREQ("", out);
  Registry_SetValue(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora", "PluginDir", "/machine");
  EXPECT_EQ(1, GetRegistryValueZev("Software\\Orvani\\Velmora\\PluginDir", out, sizeof out));
  EXPECT_STREQ("/machine", out);
  Registry_SetValue(REG_CURRENT_USER, "Software\\Orvani\\Velmora", "PluginDir", "/user");
  EXPECT_EQ(1, GetRegistryValueZev("Software\\Orvani\\Velmora\\PluginDir", out, sizeof out));
  EXPECT_STREQ("/user", out);
  EXPECT_EQ(0, GetRegistryValueZev("Software\\Orvani\\Velmora\\PluginDir", out, 3));
}

TEST_F(RegistryTest, HandWrittenFileIsRead) {
  mkdir(dir_.File("sub").c_str(), 0700);
  std::string text =
      "; comment\r\n[HKEY_LOCAL_MACHINE\\Software\\Orvani\\Velmora\\Location]\r\n@=/srv/v\r\nnot a value\r\n";
  WriteWholeFile(dir_.File("sub/registry"), std::vector<uint8_t>(text.begin(), text.end()));
  std::string v;
  EXPECT_TRUE(Registry_GetValue(REG_LOCAL_MACHINE, "Software\\Orvani\\Velmora\\Location", "", &v));
  EXPECT_EQ("/srv/v", v);
}

}  // namespace
