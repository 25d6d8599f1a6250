// Win32 calls implemented here: FormatMessageW, for the system's texts of
// error numbers. Part of the POSIX layer; it knows nothing of utility/ or app/.
#include "Win32Api.h"

namespace {

// Windows' own texts, with the "\r\n" it ends each of them with. A Japanese
// text is given only where Windows' wording is known; else the caller falls
// back to English, as FormatMessageW does for a language it lacks.
struct SystemMessage {
    // The lookup key: FormatMessageW takes the first row whose number matches, so a second row for
    // the same number would never be reached.
    DWORD error;
    // Set in every row, because TextIn returns it unchecked and a null here would be reported as a
    // missing language.
    const char16_t* english;
    // May be nullptr, which makes a request for Japanese fail for this number alone, while English
    // still works.
    const char16_t* japanese;
};

// Searched from top to bottom, so the order of rows carries no meaning. Each text is copied out as
// it stands, so a new row must bring its own "\r\n".
const SystemMessage kMessages[] = {
    {ERROR_SUCCESS, u"The operation completed successfully.\r\n", u"この操作を正しく終了しました。\r\n"},
    {ERROR_INVALID_FUNCTION, u"Incorrect function.\r\n", u"ファンクションが間違っています。\r\n"},
    {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified.\r\n",
     u"指定されたファイルが見つかりません。\r\n"},
    {ERROR_PATH_NOT_FOUND, u"The system cannot find the path specified.\r\n", u"指定されたパスが見つかりません。\r\n"},
    {ERROR_ACCESS_DENIED, u"Access is denied.\r\n", u"アクセスが拒否されました。\r\n"},
    {ERROR_INVALID_HANDLE, u"The handle is invalid.\r\n", u"ハンドルが無効です。\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, u"Not enough memory resources are available to process this command.\r\n",
     u"このコマンドを実行するのに十分な記憶域がありません。\r\n"},
    {ERROR_OUTOFMEMORY, u"Not enough memory resources are available to complete this operation.\r\n",
     u"この操作を完了するのに十分な記憶域がありません。\r\n"},
    {ERROR_WRITE_PROTECT, u"The media is write protected.\r\n", u"メディアは書き込み禁止になっています。\r\n"},
    {ERROR_WRITE_FAULT, u"The system cannot write to the specified device.\r\n", nullptr},
    {ERROR_READ_FAULT, u"The system cannot read from the specified device.\r\n", nullptr},
    {ERROR_SHARING_VIOLATION, u"The process cannot access the file because it is being used by another process.\r\n",
     u"プロセスはファイルにアクセスできません。別のプロセスが使用中です。\r\n"},
    {ERROR_LOCK_VIOLATION,
     u"The process cannot access the file because another process has locked a portion of the file.\r\n", nullptr},
    {ERROR_HANDLE_DISK_FULL, u"The disk is full.\r\n", u"ディスクがいっぱいです。\r\n"},
    {ERROR_NOT_SUPPORTED, u"The request is not supported.\r\n", u"要求はサポートされていません。\r\n"},
    {ERROR_FILE_EXISTS, u"The file exists.\r\n", u"ファイルが存在します。\r\n"},
    {ERROR_INVALID_PARAMETER, u"The parameter is incorrect.\r\n", u"パラメーターが間違っています。\r\n"},
    {ERROR_DISK_FULL, u"There is not enough space on the disk.\r\n", u"ディスクに十分な空き領域がありません。\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small.\r\n", nullptr},
    {ERROR_INVALID_NAME, u"The filename, directory name, or volume label syntax is incorrect.\r\n", nullptr},
    {ERROR_BAD_PATHNAME, u"The specified path is invalid.\r\n", u"指定されたパスは無効です。\r\n"},
    {ERROR_BUSY, u"The requested resource is in use.\r\n", u"要求したリソースは使用中です。\r\n"},
    {ERROR_ALREADY_EXISTS, u"Cannot create a file when that file already exists.\r\n",
     u"既に存在するファイルを作成することはできません。\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, u"The filename or extension is too long.\r\n",
     u"ファイル名または拡張子が長すぎます。\r\n"},
    {ERROR_MORE_DATA, u"More data is available.\r\n", u"データがさらにあります。\r\n"},
    {ERROR_NO_MORE_ITEMS, u"No more data is available.\r\n", u"データはこれ以上ありません。\r\n"},
    {ERROR_BADDB, u"The configuration registry database is corrupt.\r\n", nullptr},
    {ERROR_BADKEY, u"The configuration registry key is invalid.\r\n", nullptr},
    {ERROR_CANTOPEN, u"The configuration registry key could not be opened.\r\n", nullptr},
    {ERROR_CANTREAD, u"The configuration registry key could not be read.\r\n", nullptr},
    {ERROR_CANTWRITE, u"The configuration registry key could not be written.\r\n", nullptr},
    {ERROR_KEY_DELETED, u"Illegal operation attempted on a registry key that has been marked for deletion.\r\n",
     nullptr},
    {ERROR_CHILD_MUST_BE_VOLATILE, u"Cannot create a stable subkey under a volatile parent key.\r\n", nullptr},
    {ERROR_SERVICE_NOT_ACTIVE, u"The service has not been started.\r\n", u"サービスは開始されていません。\r\n"},
    {ERROR_TIMEOUT, u"This operation returned because the timeout period expired.\r\n",
     u"タイムアウト期間が経過したため、この操作は終了しました。\r\n"},
};

// Gives nullptr both for a language the table has no column for and for a row without a Japanese
// text; the caller reports the two alike.
const char16_t* TextIn(const SystemMessage& message, WORD primaryLanguage)
{
    switch (primaryLanguage) {
    // Neutral means English here, whatever the user's locale is, so a language id of 0 finds a
    // text in every row.
    case LANG_NEUTRAL:
    case LANG_ENGLISH:
        return message.english;
    case LANG_JAPANESE:
        return message.japanese;
    default:
        return nullptr;
    }
}

} // namespace

// Returns the units written without the closing zero, or 0 with the last error set. No text is
// empty, so 0 always means failure, and the buffer is then untouched. A success leaves the last
// error as it was.
DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size, va_list*)
{
    // The flags must be exactly these two: any further bit, such as a request to allocate the
    // buffer or a line width, is refused rather than ignored. This is also why the source and
    // argument parameters can go unnamed.
    if (flags != (FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS) || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (const SystemMessage& message : kMessages) {
        if (message.error != messageId)
            continue;
        // Only the primary language counts: 0x0411 is reduced to 0x11, Japanese, so regional
        // variants share one text.
        const char16_t* text = TextIn(message, PRIMARYLANGID(languageId));
        if (!text) {
            // A different error from that of an unknown number, so a caller can tell that asking
            // again in English is worthwhile.
            SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
            return 0;
        }
        DWORD length = 0;
        while (text[length])
            ++length;
        // The size counts char16_t units, not bytes, and must include the closing zero. "Access is
        // denied.\r\n" has 19 units, so a size of 19 fails and 20 succeeds, returning 19. Nothing
        // is ever truncated.
        if (length + 1 > size) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        // Runs up to and including length, so that the closing zero is copied too.
        for (DWORD i = 0; i <= length; ++i)
            buffer[i] = text[i];
        return length;
    }
    // Reached only when no row has the number; a row that merely lacks the language has already
    // returned above.
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
}
