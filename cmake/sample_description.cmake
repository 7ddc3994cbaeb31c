# The sample firmware as the Windows zip and the Debian package carry it:
# under a description name that no program looks for by itself, its version
# line saying that it is a sample application and not the unit's firmware.
set(QD_SAMPLE_DESCRIPTION_NAME Qd_Interface_SAMPLE.txt)
set(QD_SAMPLE_VERSION_SUFFIX " (SAMPLE application, not the unit's firmware)")
