// The attachments the controller scans probe: each registers how it opens a port.
#pragma once

// Registers the miniport and SAS driver channels with the controller set's scans.
void RegisterControllerAttachments();
