// A test fixture with its own directory and settings file, loaded into the process-wide
// settings store; both are gone after the test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "CConfigFile.h"

class SettingsFixture : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zymtest.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        Settings("");
    }
    void TearDown() override {
        CConfigFile::Instance().Clear();
        std::filesystem::remove_all(m_dir);
    }
    // Replaces the settings file with content and makes the store read it.
    void Settings(const std::string& content) {
        std::ofstream(m_dir + "/zymhttpsrv.conf", std::ios::trunc) << content;
        CConfigFile::Instance().Clear();
        CConfigFile::Instance().SetPath(m_dir + "/zymhttpsrv.conf");
    }
    std::string Stored(const char* section, const char* key) {
        std::string value;
        CConfigFile::Instance().GetValue(section, key, value);
        return value;
    }
    std::string m_dir;
};
