/* The kernel's side of the target_core_user command ring, written in C with the kernel's
 * own header (its inline helpers are C, not C++): where each field lies, and the ring
 * filled and read back as the kernel does. Positions are byte offsets into the ring. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct kernel_tcmu_field {
    const char* name;
    size_t offset;
    size_t width;
};

/* The fields of the mailbox, the entry header, request and response, and the iovec. */
size_t kernel_tcmu_fields(const struct kernel_tcmu_field** fields);

struct kernel_tcmu_constants {
    unsigned mailbox_version, cap_read_len, uflag_unknown_op, uflag_read_len;
    unsigned op_mask, op_pad, op_cmd, op_tmr, sense_size;
};
struct kernel_tcmu_constants kernel_tcmu_read_constants(void);

void kernel_tcmu_init(void* map, uint16_t flags, uint32_t ring_offset, uint32_t ring_size, uint32_t start);
void kernel_tcmu_set_ring(void* map, uint32_t ring_offset, uint32_t ring_size);
uint32_t kernel_tcmu_head(const void* map);
uint32_t kernel_tcmu_tail(const void* map);

/* Puts an entry of op and length at the head and moves the head past it; its position. */
uint32_t kernel_tcmu_queue(void* map, unsigned op, uint32_t length);
void kernel_tcmu_set_length(void* map, uint32_t position, uint32_t length);
/* Queues a command as the kernel does: an entry at least as long as the response, room
 * for the buffers, and the CDB right after them in the ring; its position. */
uint32_t kernel_tcmu_queue_command(void* map, const uint8_t* cdb, size_t cdb_length, uint32_t iov_count);
void kernel_tcmu_request(void* map, uint32_t position, uint64_t cdb_offset, uint32_t iov_count);
uint64_t kernel_tcmu_cdb_offset(const void* map, uint32_t position);
void kernel_tcmu_request_iov(void* map, uint32_t position, uint32_t index, uint64_t base, uint64_t length);
void kernel_tcmu_iov(const void* map, uint32_t position, uint32_t index, uint64_t* base, uint64_t* length);

uint8_t kernel_tcmu_uflags(const void* map, uint32_t position);
uint8_t kernel_tcmu_status(const void* map, uint32_t position);
uint32_t kernel_tcmu_read_len(const void* map, uint32_t position);
const uint8_t* kernel_tcmu_sense(const void* map, uint32_t position);

#ifdef __cplusplus
}
#endif
