# cmake -DOUT=Qd_Interface.txt -DVERSION=1.2.0 -DHEX=qd_sample_1_2_0.hex -P write_description.cmake
# Line 1: the version text; line 2: the HEX file beside it.
file(WRITE "${OUT}" "${VERSION}\n${HEX}\n")
