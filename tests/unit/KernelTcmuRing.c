/*
 * Plays the kernel's side of the target_core_user command ring over a map the caller provides,
 * using the kernel's own header for every layout and constant. The mailbox sits at byte 0 of the
 * map, and each entry is found at the mailbox's cmdr_off plus a position inside the ring. So
 * kernel_tcmu_init or kernel_tcmu_set_ring must run before any entry is touched. The queue
 * functions write entries at cmd_head and move it on modulo cmdr_size. The remaining functions
 * read and write single fields of an entry at a given position. The field table and the constants
 * let tests compare their own layout against the kernel's.
 */
#include "KernelTcmuRing.h"

#include <linux/target_core_user.h>
#include <string.h>

/* Offset and width both come from the kernel struct. The member access inside sizeof is never
   evaluated, so the null pointer is not dereferenced. */
#define FIELD(name, type, member) \
    { name, offsetof(type, member), sizeof(((type*)0)->member) }

/* Each row holds a name, the byte offset in its struct and the width. The req.iov row spells out
   its width as one iovec rather than using the size of the member itself. */
static const struct kernel_tcmu_field fields[] = {
    FIELD("mailbox version", struct tcmu_mailbox, version),
    FIELD("mailbox flags", struct tcmu_mailbox, flags),
    FIELD("mailbox cmdr_off", struct tcmu_mailbox, cmdr_off),
    FIELD("mailbox cmdr_size", struct tcmu_mailbox, cmdr_size),
    FIELD("mailbox cmd_head", struct tcmu_mailbox, cmd_head),
    FIELD("mailbox cmd_tail", struct tcmu_mailbox, cmd_tail),
    FIELD("entry len_op", struct tcmu_cmd_entry, hdr.len_op),
    FIELD("entry uflags", struct tcmu_cmd_entry, hdr.uflags),
    FIELD("req.iov_cnt", struct tcmu_cmd_entry, req.iov_cnt),
    FIELD("req.cdb_off", struct tcmu_cmd_entry, req.cdb_off),
    {"req.iov", offsetof(struct tcmu_cmd_entry, req.iov), sizeof(struct iovec)},
    FIELD("iov_base", struct iovec, iov_base),
    FIELD("iov_len", struct iovec, iov_len),
    FIELD("rsp.scsi_status", struct tcmu_cmd_entry, rsp.scsi_status),
    FIELD("rsp.read_len", struct tcmu_cmd_entry, rsp.read_len),
    FIELD("rsp.sense_buffer", struct tcmu_cmd_entry, rsp.sense_buffer),
};

/* Points the caller at the static table, which it must neither free nor change, and returns the
   row count. */
size_t kernel_tcmu_fields(const struct kernel_tcmu_field** out) {
    *out = fields;
    /* The count comes from the array itself, so adding a row needs no other change. */
    return sizeof(fields) / sizeof(fields[0]);
}

struct kernel_tcmu_constants kernel_tcmu_read_constants(void) {
    /* The initializer is positional, so its order must match the member order of struct
       kernel_tcmu_constants. */
    struct kernel_tcmu_constants c = {TCMU_MAILBOX_VERSION,  TCMU_MAILBOX_FLAG_CAP_READ_LEN,
                                      TCMU_UFLAG_UNKNOWN_OP, TCMU_UFLAG_READ_LEN,
                                      TCMU_OP_MASK,          TCMU_OP_PAD,
                                      TCMU_OP_CMD,           TCMU_OP_TMR,
                                      TCMU_SENSE_BUFFERSIZE};
    return c;
}

static struct tcmu_mailbox* mailbox(void* map) {
    return (struct tcmu_mailbox*)map;
}

/* The position is relative to the ring, not to the map. With cmdr_off 4096 and position 64, the
   entry starts at byte 4160 of the map. */
static struct tcmu_cmd_entry* entry(const void* map, uint32_t position) {
    const struct tcmu_mailbox* mb = (const struct tcmu_mailbox*)map;
    return (struct tcmu_cmd_entry*)((char*)map + mb->cmdr_off + position);
}

/* Head and tail both start at start, so nothing lies between them. */
void kernel_tcmu_init(void* map, uint16_t flags, uint32_t ring_offset, uint32_t ring_size, uint32_t start) {
    mailbox(map)->version = TCMU_MAILBOX_VERSION;
    mailbox(map)->flags = flags;
    mailbox(map)->cmdr_off = ring_offset;
    mailbox(map)->cmdr_size = ring_size;
    mailbox(map)->cmd_head = start;
    mailbox(map)->cmd_tail = start;
}

/* Moves or resizes the ring without touching head or tail, so earlier positions now resolve
   against the new ring. */
void kernel_tcmu_set_ring(void* map, uint32_t ring_offset, uint32_t ring_size) {
    mailbox(map)->cmdr_off = ring_offset;
    mailbox(map)->cmdr_size = ring_size;
}

uint32_t kernel_tcmu_head(const void* map) {
    return ((const struct tcmu_mailbox*)map)->cmd_head;
}

uint32_t kernel_tcmu_tail(const void* map) {
    return ((const struct tcmu_mailbox*)map)->cmd_tail;
}

/* Only the bytes up to the ring's end are cleared. With cmdr_size 1024, head 1000 and length 48,
   room is 24, so 24 bytes are zeroed and the head wraps to 1048 % 1024 = 24. */
uint32_t kernel_tcmu_queue(void* map, unsigned op, uint32_t length) {
    struct tcmu_mailbox* mb = mailbox(map);
    uint32_t position = mb->cmd_head;
    struct tcmu_cmd_entry* e = entry(map, position);
    uint32_t room = mb->cmdr_size - position;
    memset(e, 0, length < room ? length : room);
    __u32 len_op = 0; /* the header is packed: no pointer into it */
    tcmu_hdr_set_op(&len_op, (enum tcmu_opcode)op);
    tcmu_hdr_set_len(&len_op, length);
    e->hdr.len_op = len_op;
    mb->cmd_head = (position + length) % mb->cmdr_size;
    return position;
}

/* Works on a local copy of len_op so the op bits survive and no pointer is taken into the packed
   header. */
void kernel_tcmu_set_length(void* map, uint32_t position, uint32_t length) {
    __u32 len_op = entry(map, position)->hdr.len_op;
    tcmu_hdr_set_len(&len_op, length);
    entry(map, position)->hdr.len_op = len_op;
}

/* The CDB goes after the entry's fixed part and its iovecs, rounded up to TCMU_OP_ALIGN_SIZE. With
   an alignment of 8, a 10-byte CDB takes 16 bytes. */
uint32_t kernel_tcmu_queue_command(void* map, const uint8_t* cdb, size_t cdb_length, uint32_t iov_count) {
    size_t base = offsetof(struct tcmu_cmd_entry, req.iov) + iov_count * sizeof(struct iovec);
    /* The entry is never shorter than the whole struct, so the response fields always fit inside
       it. */
    if (base < sizeof(struct tcmu_cmd_entry)) {
        base = sizeof(struct tcmu_cmd_entry);
    }
    size_t cdb_room = (cdb_length + TCMU_OP_ALIGN_SIZE - 1) & ~(TCMU_OP_ALIGN_SIZE - 1);
    uint32_t position = kernel_tcmu_queue(map, TCMU_OP_CMD, (uint32_t)(base + cdb_room));
    struct tcmu_cmd_entry* e = entry(map, position);
    memcpy((char*)e + base, cdb, cdb_length);
    /* cdb_off counts from the start of the map, which is why cmdr_off is added to the position. */
    e->req.cdb_off = mailbox(map)->cmdr_off + position + base;
    e->req.iov_cnt = iov_count;
    return position;
}

/* Overwrites the request fields directly, so a test can set values the queue functions would not
   produce. */
void kernel_tcmu_request(void* map, uint32_t position, uint64_t cdb_offset, uint32_t iov_count) {
    entry(map, position)->req.cdb_off = cdb_offset;
    entry(map, position)->req.iov_cnt = iov_count;
}

/* The caller keeps index below the iov_count the entry was queued with; the value is written into
   req.iov[index] as given. */
void kernel_tcmu_request_iov(void* map, uint32_t position, uint32_t index, uint64_t base, uint64_t length) {
    /* Offsets into the map travel in the base pointer's place. */
    entry(map, position)->req.iov[index].iov_base = (void*)(uintptr_t)base;
    entry(map, position)->req.iov[index].iov_len = length;
}

/* The inverse of kernel_tcmu_request_iov: the pointer field is read back as an integer offset. */
void kernel_tcmu_iov(const void* map, uint32_t position, uint32_t index, uint64_t* base, uint64_t* length) {
    *base = (uint64_t)(uintptr_t)entry(map, position)->req.iov[index].iov_base;
    *length = entry(map, position)->req.iov[index].iov_len;
}

uint64_t kernel_tcmu_cdb_offset(const void* map, uint32_t position) {
    return entry(map, position)->req.cdb_off;
}

uint8_t kernel_tcmu_uflags(const void* map, uint32_t position) {
    return entry(map, position)->hdr.uflags;
}

uint8_t kernel_tcmu_status(const void* map, uint32_t position) {
    return entry(map, position)->rsp.scsi_status;
}

uint32_t kernel_tcmu_read_len(const void* map, uint32_t position) {
    return entry(map, position)->rsp.read_len;
}

/* Returns a pointer into the map itself, so it is good only while the map stays mapped. */
const uint8_t* kernel_tcmu_sense(const void* map, uint32_t position) {
    return (const uint8_t*)entry(map, position)->rsp.sense_buffer;
}
