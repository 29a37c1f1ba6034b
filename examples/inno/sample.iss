; The sample product as an Inno Setup installer: its two components, their profile values, and
; vorsel.exe run after the install and at uninstall. build.sh compiles it with
;   /DPayload=FOLDER /DVersion=N.N.N.N
; PAYLOAD holds vorsel.exe, vorsel-check.exe, pelk.dll, pelkas.dll and x64\ with the 64-bit builds.

#ifndef Version
  #define Version "1.0.0.3"
#endif

[Setup]
; The same AppId in every version: a later AppVersion installs over this one.
AppId={{5B0E9C1D-6F4A-4D2B-8E37-A1C9F0B4D862}
AppName=Ostrand sample
AppVersion={#Version}
AppPublisher=Ostrand sample
DefaultDirName={autopf}\Ostrand sample
DisableProgramGroupPage=yes
PrivilegesRequired=admin
; 64-bit install mode on 64-bit Windows: {autopf} is the 64-bit Program Files, HKLM the 64-bit view.
ArchitecturesInstallIn64BitMode=x64compatible
OutputDir=.
OutputBaseFilename=sample-inno
Compression=lzma2
SolidCompression=yes
; Setup writes a log of its own (where [Code]'s Log lines go) in the temporary folder; /LOG=file names it.
SetupLogging=yes

[Types]
Name: "full"; Description: "Both components"
Name: "custom"; Description: "Chosen components"; Flags: iscustom

[Components]
Name: "mail_monitoring"; Description: "Mail monitoring"; Types: full custom
Name: "anti_spam"; Description: "Anti-spam"; Types: full

[Files]
; Every file in every install: unregistering a plug-in needs its DLL.
Source: "{#Payload}\vorsel.exe"; DestDir: "{app}"; Flags: ignoreversion
Source: "{#Payload}\vorsel-check.exe"; DestDir: "{app}"; Flags: ignoreversion
Source: "{#Payload}\pelk.dll"; DestDir: "{app}"; Flags: ignoreversion
Source: "{#Payload}\pelkas.dll"; DestDir: "{app}"; Flags: ignoreversion
Source: "{#Payload}\x64\pelk.dll"; DestDir: "{app}\x64"; Flags: ignoreversion
Source: "{#Payload}\x64\pelkas.dll"; DestDir: "{app}\x64"; Flags: ignoreversion

[Registry]
; The program reads the profiles in the 32-bit view: HKLM32 is that view in either install mode.
; A component not chosen when Setup runs again is written 0, so that the run unregisters it.
Root: HKLM32; Subkey: "SOFTWARE\TolvenmarkLab\protected\Ostrand80\profiles\Mail_Monitoring"; ValueType: dword; ValueName: "installed"; ValueData: 1; Components: mail_monitoring; Flags: uninsdeletevalue uninsdeletekeyifempty
Root: HKLM32; Subkey: "SOFTWARE\TolvenmarkLab\protected\Ostrand80\profiles\Mail_Monitoring"; ValueType: dword; ValueName: "installed"; ValueData: 0; Components: not mail_monitoring; Flags: uninsdeletevalue uninsdeletekeyifempty
Root: HKLM32; Subkey: "SOFTWARE\TolvenmarkLab\protected\Ostrand80\profiles\Anti_Spam"; ValueType: dword; ValueName: "installed"; ValueData: 1; Components: anti_spam; Flags: uninsdeletevalue uninsdeletekeyifempty
Root: HKLM32; Subkey: "SOFTWARE\TolvenmarkLab\protected\Ostrand80\profiles\Anti_Spam"; ValueType: dword; ValueName: "installed"; ValueData: 0; Components: not anti_spam; Flags: uninsdeletevalue uninsdeletekeyifempty

[UninstallDelete]
; The run record, written by the program, not by Setup.
Type: files; Name: "{app}\vorsel.log"

[Code]
const
  ProfilesKey = 'SOFTWARE\TolvenmarkLab\protected\Ostrand80\profiles\';

var
  VorselExitCode: Integer; { 0 until the program fails to run to its end }

function SetEnvironmentVariable(lpName, lpValue: String): BOOL;
  external 'SetEnvironmentVariableW@kernel32.dll stdcall';

{ vorsel.exe in the install folder, hidden and waited for, its record beside it. True when it ran
  to its end; otherwise ResultCode is why (a Windows error code when it could not be started). }
function RunVorsel(var ResultCode: Integer): Boolean;
begin
  { The program inherits Setup's environment: its record goes beside it. }
  SetEnvironmentVariable('VORSEL_LOG', ExpandConstant('{app}\vorsel.log'));
  Result := Exec(ExpandConstant('{app}\vorsel.exe'), '', ExpandConstant('{app}'), SW_HIDE,
                 ewWaitUntilTerminated, ResultCode) and (ResultCode = 0);
end;

procedure CurStepChanged(CurStep: TSetupStep);
var
  ResultCode: Integer;
begin
  if CurStep = ssPostInstall then
  begin
    if not RunVorsel(ResultCode) then
    begin
      Log(Format('vorsel.exe did not run to its end (%d): the plug-ins'' registration is not in step', [ResultCode]));
      { MsgBox waits for a click even under /VERYSILENT: /SUPPRESSMSGBOXES silences only
        SuppressibleMsgBox. So a silent install must not call it at all. }
      if not WizardSilent then
        MsgBox('vorsel.exe did not run to its end: the Outlook plug-ins'' registration is not in step.',
               mbError, MB_OK);
      { Setup's own exit codes are 0 to 8; 3 would read as its "fatal error while preparing". }
      VorselExitCode := 100;
    end;
  end;
end;

function GetCustomSetupExitCode: Integer;
begin
  Result := VorselExitCode;
end;

{ At uninstall, before the files go: the profile values first, so that the program unregisters
  both plug-ins (Inno removes [Registry] values only after this step, too late), then the x64
  builds, which the program never unregisters, with the 64-bit regsvr32. Nothing here holds the
  uninstall up. }
procedure CurUninstallStepChanged(CurUninstallStep: TUninstallStep);
var
  ResultCode: Integer;
begin
  if CurUninstallStep = usUninstall then
  begin
    RegDeleteValue(HKLM32, ProfilesKey + 'Mail_Monitoring', 'installed');
    RegDeleteValue(HKLM32, ProfilesKey + 'Anti_Spam', 'installed');
    if not RunVorsel(ResultCode) then
      Log(Format('vorsel.exe did not run to its end (%d) at uninstall', [ResultCode]));
    if IsWin64 then
    begin
      Exec(ExpandConstant('{sysnative}\regsvr32.exe'), '/s /u "' + ExpandConstant('{app}\x64\pelk.dll') + '"',
           ExpandConstant('{app}'), SW_HIDE, ewWaitUntilTerminated, ResultCode);
      Exec(ExpandConstant('{sysnative}\regsvr32.exe'), '/s /u "' + ExpandConstant('{app}\x64\pelkas.dll') + '"',
           ExpandConstant('{app}'), SW_HIDE, ewWaitUntilTerminated, ResultCode);
    end;
  end;
end;
