/*
 * Turns a password into a one-line record, and checks passwords against that record.
 * MakePasswordRecord draws a 16-byte salt, derives a key through Derive and joins the scheme,
 * count, salt and key with '$'. PasswordMatches splits a record with ParseRecord, derives again
 * with the stored salt and count, and compares the keys with SameBytes. ReadPasswordRecord and
 * StorePassword move the record to and from its file.
 */
#include "SitePassword.h"

#include <array>
#include <fstream>
#include <vector>

#include "CStrUtil.h"
#include "CryptoPrimitives.h"
#include "FileOps.h"
#include "Random.h"

namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;
constexpr unsigned kOwnerOnly = 0600;

bool Derive(std::string_view password, const std::vector<uint8_t>& salt, int iterations,
            std::vector<uint8_t>& key) {
    // The key is sized to 32 bytes first so the derivation has its whole output buffer; a false
    // return makes each caller give up.
    key.assign(kKeyBytes, 0);
    return platform::crypto::Pbkdf2HmacSha256(reinterpret_cast<const uint8_t*>(password.data()),
                                              password.size(), salt.data(), salt.size(), iterations,
                                              key.data(), key.size());
}

// Compares every byte whatever the first difference, so the answer's timing tells nothing.
bool SameBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    uint8_t difference = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<uint8_t>(a[i] ^ b[i]);
    }
    return difference == 0;
}

struct ParsedRecord {
    int iterations = 0;
    std::vector<uint8_t> salt;
    std::vector<uint8_t> key;
};

bool ParseRecord(std::string_view record, ParsedRecord& parsed) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t end = record.find('$', start);
        // A record without '$' gives one part, and a trailing '$' adds an empty fifth part, so
        // both fail the check for exactly four parts below.
        parts.push_back(record.substr(start, end == std::string_view::npos ? record.npos : end - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    if (parts.size() != 4 || parts[0] != kScheme) {
        return false;
    }
    std::string count(parts[1]);
    // Bounding the count at 100000000 before conversion keeps the cast to int in range; a count
    // under kPasswordMinIterations marks the record as damaged.
    if (!CStrUtil::IsNumberInRange(count, kPasswordMinIterations, 100000000)) {
        return false;
    }
    parsed.iterations = static_cast<int>(CStrUtil::DecimalValue(count));
    // The salt may have any non-empty length, but the key must decode to exactly 32 bytes (64 hex
    // digits), the size Derive produces.
    return CStrUtil::ParseHex(parts[2], parsed.salt) && !parsed.salt.empty() &&
           CStrUtil::ParseHex(parts[3], parsed.key) && parsed.key.size() == kKeyBytes;
}

}  // namespace

std::string SitePasswordPath(const std::string& stateDirectory) {
    return stateDirectory + "zymhttpsrv.passwd";
}

std::string MakePasswordRecord(std::string_view password, int iterations) {
    std::vector<uint8_t> salt(kSaltBytes);
    std::vector<uint8_t> key;
    if (!FillRandom(salt.data(), salt.size()) || !Derive(password, salt, iterations, key)) {
        return "";
    }
    // With 16 salt bytes and a 32-byte key this gives "pbkdf2-sha256$200000$" followed by 32 hex
    // digits, '$' and 64 hex digits.
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" +
           CStrUtil::HexText(salt.data(), salt.size()) + "$" + CStrUtil::HexText(key.data(), key.size());
}

bool PasswordMatches(std::string_view password, std::string_view record) {
    ParsedRecord parsed;
    std::vector<uint8_t> key;
    return ParseRecord(record, parsed) && Derive(password, parsed.salt, parsed.iterations, key) &&
           SameBytes(key, parsed.key);
}

std::string ReadPasswordRecord(const std::string& path) {
    constexpr const char* kUnreadable = "unreadable";  // parses as no record: matches nothing
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line)) {
        int error = 0;
        const fileops::FileStamp stamp = fileops::StampOf(path, error);
        const bool emptyFile = stamp.valid && stamp.regular && stamp.size == 0;
        // No file at all, or an empty regular file, means no password, so login is off; a path
        // that exists but yields no line, such as a directory, gives the placeholder instead.
        return !stamp.valid || emptyFile ? "" : kUnreadable;
    }
    // Trailing carriage returns and spaces are cut so a record saved with CRLF line ends or
    // padding still parses.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    return line;
}

bool StorePassword(const std::string& path, std::string_view password, std::string& failure) {
    if (password.empty()) {
        failure = "An empty password is not accepted.";
        return false;
    }
    std::string record = MakePasswordRecord(password);
    if (record.empty()) {
        failure = "The password could not be hashed (no random numbers or no hash function).";
        return false;
    }
    // The newline-ended record is written with mode 0600, and the helper fills failure when it
    // cannot write.
    return fileops::ReplaceFileContent(path, record + "\n", kOwnerOnly, failure);
}
