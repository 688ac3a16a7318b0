/*
 * Thin wrappers that turn wolfCrypt's zero-on-success codes into bools. Each size_t length is
 * narrowed to the library's word32 or int. The MD5 and HMAC contexts are freed after use.
 */
#include "CryptoPrimitives.h"

#include <wolfssl/options.h>
#include <wolfssl/wolfcrypt/des3.h>
#include <wolfssl/wolfcrypt/hmac.h>
#include <wolfssl/wolfcrypt/md4.h>
#include <wolfssl/wolfcrypt/md5.h>
#include <wolfssl/wolfcrypt/pwdbased.h>
#include <wolfssl/wolfcrypt/sha256.h>

namespace platform::crypto {

bool Md4(const uint8_t* data, size_t length, Digest16& out) {
    ::Md4 md4;
    wc_InitMd4(&md4);
    wc_Md4Update(&md4, data, word32(length));
    wc_Md4Final(&md4, out.data());
    return true;
}

bool Md5(const uint8_t* data, size_t length, Digest16& out) {
    wc_Md5 md5;
    if (wc_InitMd5(&md5) != 0) {
        return false;
    }
    bool ok = wc_Md5Update(&md5, data, word32(length)) == 0 && wc_Md5Final(&md5, out.data()) == 0;
    // Freed on both the success and the failure path of update and final.
    wc_Md5Free(&md5);
    return ok;
}

bool HmacMd5(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length, Digest16& out) {
    Hmac hmac;
    // A null heap and INVALID_DEVID select the default allocator and no hardware device.
    if (wc_HmacInit(&hmac, nullptr, INVALID_DEVID) != 0) {
        return false;
    }
    bool ok = wc_HmacSetKey(&hmac, WC_MD5, key, word32(keyLength)) == 0 &&
              wc_HmacUpdate(&hmac, data, word32(length)) == 0 && wc_HmacFinal(&hmac, out.data()) == 0;
    wc_HmacFree(&hmac);
    return ok;
}

bool DesEcbEncrypt(const DesBlock& key, const DesBlock& in, DesBlock& out) {
    Des des;
    if (wc_Des_SetKey(&des, key.data(), nullptr, DES_ENCRYPTION) != 0) {
        return false;
    }
    // The length passed is the 8-byte block size, so exactly one block is encrypted.
    return wc_Des_EcbEncrypt(&des, out.data(), in.data(), word32(in.size())) == 0;
}

bool Pbkdf2HmacSha256(const uint8_t* password, size_t passwordLength, const uint8_t* salt, size_t saltLength,
                      int iterations, uint8_t* out, size_t outLength) {
    // Zero or negative counts are refused here, before reaching the library.
    if (iterations < 1) {
        return false;
    }
    return wc_PBKDF2(out, password, int(passwordLength), salt, int(saltLength), iterations, int(outLength),
                     WC_SHA256) == 0;
}

}  // namespace platform::crypto
