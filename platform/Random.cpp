/*
 * Fills a buffer from getrandom, looping because one call may return fewer bytes than asked.
 */
#include "Random.h"

#include <sys/random.h>

#include <cerrno>

bool FillRandom(uint8_t* buffer, size_t length) {
    size_t filled = 0;
    while (filled < length) {
        ssize_t got = getrandom(buffer + filled, length - filled, 0);
        if (got < 0) {
            // Bytes already filled are kept across an interrupted call.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        filled += static_cast<size_t>(got);
    }
    return true;
}
