; The controllers of the test VM: one served as a processor device at LUN 127 and one as
; a disk, both through the kernel's SCSI target; one on the VM's second serial line is
; served by a simulator outside the VM.
[controller0]
kind = scsi
port = 0
scsi_path = 0
scsi_target = 1
tcmu = zym/ctl
serial = Z1880V0127
mac = 00-1B-4D-00-20-27
ip = 192.168.3.27
sysname = vm-lun-array
community = public
raidset_0 = Raid Set # 000,2
volume_0 = Volume---VOL#000,0,250

[controller1]
kind = drive
port = 1
tcmu = zym/disk
serial = Z1880V0000
mac = 00-1B-4D-00-20-00
ip = 192.168.3.20
sysname = vm-disk-array
raidset_0 = Raid Set # 000,2
volume_0 = Volume---VOL#000,0,125
