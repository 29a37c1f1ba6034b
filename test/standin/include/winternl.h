// The slice of the native API (ntdll) that vorsel looks up at run time, for the native unit
// tests: declared from the documented signatures and values.
#pragma once

#include <windows.h>

#define NTAPI WINAPI

typedef LONG NTSTATUS;
#define NT_SUCCESS(status) (static_cast<NTSTATUS>(status) >= 0)

struct UNICODE_STRING {
    USHORT Length;        // bytes, without a terminator
    USHORT MaximumLength; // bytes
    PWSTR Buffer;
};
typedef UNICODE_STRING* PUNICODE_STRING;

struct OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory; // the name is relative to this folder's handle, when given
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
typedef OBJECT_ATTRIBUTES* POBJECT_ATTRIBUTES;
#define OBJ_CASE_INSENSITIVE 0x00000040u

struct IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    std::uintptr_t Information;
};
typedef IO_STATUS_BLOCK* PIO_STATUS_BLOCK;

union LARGE_INTEGER {
    std::int64_t QuadPart;
};
typedef LARGE_INTEGER* PLARGE_INTEGER;

enum FILE_INFORMATION_CLASS { FileDispositionInformation = 13, FileEndOfFileInformation = 20 };

enum FS_INFORMATION_CLASS { FileFsDeviceInformation = 4 };

// The volume's device: its type (FILE_DEVICE_DISK and the like) and characteristics
// (FILE_REMOVABLE_MEDIA, FILE_REMOTE_DEVICE, ...).
struct FILE_FS_DEVICE_INFORMATION {
    ULONG DeviceType;
    ULONG Characteristics;
};

// NtCreateFile's dispositions and options.
#define FILE_OPEN 0x00000001u
#define FILE_CREATE 0x00000002u
#define FILE_DIRECTORY_FILE 0x00000001u
#define FILE_SYNCHRONOUS_IO_NONALERT 0x00000020u
#define FILE_NON_DIRECTORY_FILE 0x00000040u
#define FILE_OPEN_REPARSE_POINT 0x00200000u

NTSTATUS NTAPI NtCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                            PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                            ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                            ULONG EaLength);
ULONG NTAPI RtlNtStatusToDosError(NTSTATUS Status);
NTSTATUS NTAPI NtSetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
                                    ULONG Length, FILE_INFORMATION_CLASS FileInformationClass);
NTSTATUS NTAPI NtQueryVolumeInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                                            PVOID FsInformation, ULONG Length,
                                            FS_INFORMATION_CLASS FsInformationClass);
