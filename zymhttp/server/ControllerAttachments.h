// The attachments the controller scans probe: each registers how it opens a port.
#pragma once

// Registers every attachment (miniport and SAS driver channels, NVMe and SCSI
// pass-through, serial lines) with the controller set's scans.
void RegisterControllerAttachments();
