// The configuration site's password: kept only as a salted PBKDF2-HMAC-SHA256 record in a
// file of its own beside the program, readable by its owner alone. Its presence turns the
// site's login on; without it the site stays open, as it always was.
//
// Record: "pbkdf2-sha256$<iterations>$<salt, hex>$<derived key, hex>" on one line. The
// iteration count travels with the record, so it can be raised later without breaking
// passwords already stored.
#pragma once

#include <string>
#include <string_view>

// Work factor of new records: slow enough to make guessing a stolen record costly, quick
// enough (a fraction of a second) for a login.
inline constexpr int kPasswordIterations = 200000;
// The least count a record may carry; anything below is treated as damaged.
inline constexpr int kPasswordMinIterations = 100000;

// The password file in the state directory (which ends in a separator).
std::string SitePasswordPath(const std::string& stateDirectory);

// A new record with a fresh random salt; empty when the random generator or the hash failed.
std::string MakePasswordRecord(std::string_view password, int iterations = kPasswordIterations);

// True when the password matches the record; false for a damaged or empty record.
bool PasswordMatches(std::string_view password, std::string_view record);

// The stored record, or empty when none is set (no file, or an empty one). A file that is
// there but cannot be read (another owner, a directory, a read error) gives a record that
// matches no password: the login stays on and nobody gets in, where an empty answer would
// have opened the site to everyone.
std::string ReadPasswordRecord(const std::string& path);

// Stores a record for the password, replacing the file in one step, mode 0600. An empty
// password is refused. False with the reason in failure.
bool StorePassword(const std::string& path, std::string_view password, std::string& failure);
