; The controller behind the VM's second serial line, served outside the VM.
[controller0]
kind = serial
port = 0
serial = Z1880V0S01
mac = 00-1B-4D-00-20-51
ip = 192.168.3.51
sysname = vm-serial-array
raidset_0 = Raid Set # 000,2
volume_0 = Volume---VOL#000,0,125
