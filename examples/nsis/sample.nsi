; A sample product's installer: it ships the two Outlook plug-ins, vorsel.exe and vorsel-check.exe,
; records which of its components are installed, and lets vorsel.exe bring the plug-ins'
; registration in step, with its run record in the install folder for fleet tools to read.
; Built by build.sh: makensis -DPAYLOAD=<folder of the files> -DOUTFILE=<installer>.
Unicode true
!include LogicLib.nsh
!include x64.nsh
Name "Ostrand sample"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Ostrand sample"
RequestExecutionLevel admin
ShowInstDetails nevershow
ShowUninstDetails nevershow

!define PROFILES "SOFTWARE\TolvenmarkLab\protected\Ostrand80\profiles"

; vorsel.exe names the plug-ins relative to its current folder. nsExec starts the program hidden,
; in the current output path, and waits for it. The program exits 0 whenever it runs to its end,
; so its exit code says only whether it ran: nsExec pushes "error" when it could not be started
; (blocked by application control, a missing or damaged file), another code when it was ended
; or crashed. Then the plug-ins' registration is not in step: the details and the setup's log
; say so, and an install ends with exit code 3, which a deployment tool sees as a failure. An
; uninstall goes on and removes the files: it is never held up by it.
!define SETUP_LOG "$TEMP\Ostrand sample setup.log"
; The run record: the program inherits this process's environment, so the variable set here
; names its record, beside it in a folder only administrators may write to.
!macro RunVorsel WHAT
    SetOutPath "$INSTDIR"
    System::Call 'kernel32::SetEnvironmentVariable(t "VORSEL_LOG", t "$INSTDIR\vorsel.log")'
    nsExec::Exec '"$INSTDIR\vorsel.exe"'
    Pop $0
    ${If} $0 != "0"
        DetailPrint "vorsel.exe did not run to its end (${WHAT}, $0): the plug-ins' registration is not in step"
        FileOpen $1 "${SETUP_LOG}" a
        ${If} $1 != ""
            FileSeek $1 0 END
            FileWrite $1 "vorsel.exe did not run to its end (${WHAT}, $0) in $INSTDIR: the plug-ins' registration is not in step$\r$\n"
            FileClose $1
        ${EndIf}
        !if "${WHAT}" == "install"
            SetErrorLevel 3
        !endif
        ; The details are hidden: an interactive user learns it from this box. A silent run
        ; answers it by itself (/SD), so nothing waits for a user who is not there.
        MessageBox MB_OK|MB_ICONEXCLAMATION "vorsel.exe did not run to its end (${WHAT}, $0): the Outlook plug-ins' registration is not in step. See ${SETUP_LOG}." /SD IDOK
    ${EndIf}
!macroend

Section "Install"
    SetOutPath "$INSTDIR"
    File "${PAYLOAD}\vorsel.exe"
    File "${PAYLOAD}\vorsel-check.exe"
    File "${PAYLOAD}\pelk.dll"
    File "${PAYLOAD}\pelkas.dll"
    SetOutPath "$INSTDIR\x64"
    File "${PAYLOAD}\x64\pelk.dll"
    File "${PAYLOAD}\x64\pelkas.dll"

    ; As the product records its components. A 32-bit installer writes the 32-bit view, which
    ; is the one vorsel.exe reads.
    WriteRegDWORD HKLM "${PROFILES}\Mail_Monitoring" "installed" 1
    WriteRegDWORD HKLM "${PROFILES}\Anti_Spam" "installed" 1

    ; After the files and the values: it registers the build that matches Outlook.
    !insertmacro RunVorsel install
    WriteUninstaller "$INSTDIR\uninstall.exe"
SectionEnd

Section "Uninstall"
    ; The values go first, so that vorsel.exe unregisters both plug-ins, and it runs while the
    ; DLLs are still there.
    DeleteRegKey HKLM "${PROFILES}\Mail_Monitoring"
    DeleteRegKey HKLM "${PROFILES}\Anti_Spam"
    !insertmacro RunVorsel uninstall

    ; vorsel.exe unregisters the DLLs beside it, the 32-bit builds. With a 64-bit Outlook the x64
    ; builds were registered, in the 64-bit view: unregister them too while they are still there.
    ; This installer's regsvr32 is the 32-bit one, which hands a 64-bit DLL to its 64-bit twin.
    ${If} ${RunningX64}
        nsExec::Exec '"$SYSDIR\regsvr32.exe" /s /u "$INSTDIR\x64\pelk.dll"'
        Pop $0
        nsExec::Exec '"$SYSDIR\regsvr32.exe" /s /u "$INSTDIR\x64\pelkas.dll"'
        Pop $0
    ${EndIf}

    ; Out of the folder, so that it can be removed. The record goes with the product: once it is
    ; removed, vorsel-check.exe says "not installed" from the registry alone, and a failed run
    ; here is in the setup's log.
    SetOutPath "$TEMP"
    Delete "$INSTDIR\vorsel.log"
    Delete "$INSTDIR\vorsel-check.exe"
    Delete "$INSTDIR\x64\pelk.dll"
    Delete "$INSTDIR\x64\pelkas.dll"
    Delete "$INSTDIR\pelk.dll"
    Delete "$INSTDIR\pelkas.dll"
    Delete "$INSTDIR\vorsel.exe"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR\x64"
    RMDir "$INSTDIR"
SectionEnd
