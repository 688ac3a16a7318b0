/*
 * Holds the usage text printed for --help as a single raw string literal, so its spacing and line
 * breaks print exactly as written.
 */
#include "HelpText.h"

namespace zymsim {

// Returns a pointer to a string literal with static storage; callers must not free or change it.
const char* HelpText() {
    // The text is written by hand and is not derived from the profile parser or the command
    // handlers, so a change to a key, command, page or fault needs a matching edit here. Some
    // parts can be checked against the code shown: the control socket paragraph against
    // ControlSocketPath and CControlServer::Start, and the interface entry name against
    // CDeviceServer::InterfaceEntryName. The text must never contain a closing parenthesis
    // directly followed by a double quote, because that ends the raw string early. The newline
    // before the closing delimiter makes the printed help end with a line break.
    return R"(Usage:
  zymsim [PROFILE]            serve the controllers of PROFILE (default: the built-in demo)
  zymsim --control CMD ARGS   send one command to a running zymsim, print its answer
  zymsim --print-demo         print the built-in demo profile
  zymsim --help

zymsim plays RAID controllers for ZymHttpSrv: the driver of each controller on the
device channel and its firmware. It serves the device root named by ZYM_DEVICE_ROOT
(default /run/zym/devices; created when missing) until SIGTERM or SIGINT. Each
controller gets the socket scsiN (N = its port) and the entry
PCI#VEN_1D5A&DEV_<model digits>&SUBSYS_<port>; both go away on exit or removal.

PROFILE: an INI file with one section [controller0] ... [controller63] per controller
(none at all is fine: controllers can be added later). A ';' after a blank starts a
comment. Keys (default in brackets):
  kind              miniport | sas | jbod | nvme | scsi | drive | serial: the first
                    attachment (jbod uses the miniport channel) [miniport]
  port              the controller's number, and N of its first attachment: scsiN,
                    physicaldriveN, or serial line N on COM(N+1) [the section's number]
  scsi_path         SCSI path id of a scsi controller [0]
  scsi_target       SCSI target id of a scsi controller (the LUN is 127) [0]
  attach_K          KIND,N[,PATH,TARGET]  one more way to the same controller
  product           inquiry product text [Norla RAID Subsystem; jbod: Norla JBOD Subsystem]
  model, suffix     model name (ZYM-1880) and its suffix, 8 characters each
  serial, firmware, bootrom   texts of up to 16 characters [V1.70, V1.12]
                    firmware older than V1.70 refuses 32-bit settings writes
  mac, ip           00-1B-4D-12-34-56 and 192.168.1.100
  hardware_class    0..3: settings area layout [3]; decides family and max_volumes:
                    class 0 family 1, class 1 family 8 + 16 volumes, class 2/3 family 9
                    + 128 volumes
  generation        1..3; 3 has existence bitmaps [3]
  family, max_volumes, max_raidsets   override the derived values (must agree with the class)
  event_queue       ring size: 16, 32, 64, 128 or 256 [256]
  cpu_mhz, icache, dcache, l2cache, memory_mb, memory_mhz, ecc, channels,
  scsi_host, network, enclosures, extended_volumes, utc_clock, ipv6
                    system information fields (ipv6 = feature bit 0x10)
  password_required YES: settings pages answer "M" until a login [NO]
  password          controller password, settings item 74 [0000]
  controller_mode, trap_ip1..3, trap_port1..3 [162], trap_level, snmp_option (class 0),
  community [public], syscontact, syslocation, sysname, trap_text1..3, ipv6_flags,
  ipv6_address, ipv6_gateway, snmpv3_trap
                    settings area items
  pad_texts         zero | space: padding of the SNMP texts and password [zero]
  raidset_I         NAME,MEMBERS            RAID set I
  volume_J          NAME,RAIDSET,GB[,LEVEL[,STATE[,PROGRESS[,FLAGS]]]]  volume J (decimal
                    gigabytes, RAID level code, state bits, progress in tenths of a
                    percent, volume flags: 0x8000 encrypted, 0x40000000 unlocked)
  volume_both_bitmaps   volume numbers also listed in the second volume bitmap
  volume_bitmap_b_only  volume numbers listed only in the second volume bitmap
  event_K           TYPE,CODE,PARAM,NAME    event logged at start, in order of K
  enclosure_E       VENDOR,PRODUCT,REV,TYPE,SLOTS  enclosure E (generation 3; type 1-3 holds
                    drives, slots named "SLOT 01" ...); others below `enclosures` are type 0
  disk_E_S          KIND,MODEL,SERIAL,GB[,failed][,offline][,sed][,locked]  drive in slot S of
                    enclosure E (older hardware: E = 0, S = channel); KIND sata, sas or nvme
  backup            none | battery:STATUS | supercap | flash-battery  backup module [none]
  fans, voltages, temperatures   older hardware monitor: fan RPMs, voltage pairs NOMINAL,MV,
                    temperature bytes (bit 7: no reading); ZYM-7310/7320 give their own record
  older_battery     battery status byte of the older monitor reply [-1: none]

Control commands (N = controller port), answered "OK ..." or "ERROR <why>":
  list                              one line per controller: port kind model serial head
  event N TYPE CODE PARAM NAME      log one event now; answers the new head
  burst N COUNT TYPE CODE           log COUNT events "Burst 0" ...; answers the new head
  head N                            the event head
  fault N KIND [ARG]                inject a fault (below)
  add PROFILEFILE                   add the controllers of a profile; answers their ports
  remove N                          remove a controller and close its connections
  logout N                          forget the controller's login
  setting N ITEM [HEXBYTES]         the settings item's bytes in hex; HEXBYTES are written
                                    to it first (zeros after them)
  settext N ITEM [TEXT]             writes TEXT to the item, zero padded; answers its bytes
  snmptrap N SLOT ADDRESS PORT LEVEL V3FLAG
                                    trap destination SLOT (1-3) to ADDRESS:PORT (items 44-46
                                    for IPv4, 140-142 as text, 47-49), trap level (item 50)
                                    and SNMPv3 trap flag (item 148)
  trap N POSITION                   the trap command 0x25 answers for a ring position, in hex
  hostaddr N                        the address the host last told the controller
  journal N                         management commands taken: name and arguments
  image N                           size and CRC-32 of the last firmware image committed
  page N PATH                       the body the web manager serves for GET PATH, in base64
  volume N J STATE [PROGRESS]       volume J becomes normal, degraded, failed, rebuilding,
                                    initializing, migrating or checking (PROGRESS in tenths
                                    of a percent); its RAID set follows a degraded volume
  disk N E S normal|failed|offline  the drive in slot S of enclosure E changes state
The control socket is .zymsim.control in the device root (ZYMSIM_CONTROL overrides); a
second zymsim on the same device root takes it over.

Web manager (command 0x16; the pieces of a request come back to back, one reply once
the request is whole, the extended reply length past 65,534 bytes):
  / or /index.htm   status: identity, system texts, RAID sets, volumes, disks
  /settings.htm     form for sysname, syslocation, syscontact (items 73, 72, 71); a POST
                    (up to 256 KiB) stores them and answers "Settings saved", with
                    "Received N bytes" for a field "blob" of N bytes
  /logo.png         64 x 32 PNG
  /large.htm        about 108 KiB, the same bytes every time
  /4k.htm           exactly 4096 bytes
  anything else     404; methods other than GET and POST get 405

SNMP agent (command 0x1E; v1 and v2c; another community than item 70 gets no answer):
  Get, GetNext and GetBulk of sysDescr, sysObjectID (1.3.6.1.4.1.59203.1.<model digits>),
  sysUpTime, and sysContact, sysName, sysLocation as items 71, 73, 72 hold them now

Event traps (command 0x25, data: ring position, 0): the SNMPv3 trap (noAuthNoPriv, USM
user = community or "zymtrap", engine ID 80 00 E7 43 03 + MAC) of the event there, with
sysUpTime, snmpTrapOID 1.3.6.1.4.1.59203.2.<type*256+code>, the event's name (.59203.3.1.0)
and text (.59203.3.2.0); times and IDs come from the record's time stamp, so the same
record always gives the same bytes. "N" for a position past the ring or without an event.

Faults (all but refuse-writes and move-head stay until "fault N clear"):
  slow MS           each reply is ready MS ms after the request's last byte
  noreply           requests are swallowed
  badchecksum       replies carry a wrong checksum
  refuse-writes MS  miniport writes are refused for MS ms from now
  garbage           replies are 64 bytes that are not a frame
  move-head         the next event page read logs one event first
  status C          every command answers the status reply C
  clear             no fault
)";
}

}  // namespace zymsim
