<?php
// Batch endpoint of the launcher's update server.
//
// POST field "files": a bzip2-compressed list of "*"-separated names ("data\a.dat.bz2*...").
// Answer: the named .bz2 files of this directory end to end, in list order; at the first one
// that is missing, the text "Missing <name>" instead, and nothing after it.
// Anything but a plain relative .bz2 name below this directory is refused with a short text
// and an error status; no byte from outside the directory is ever sent. A name may hold "."
// and empty parts ("a\.\b", "a\\b"), as the launcher allows; it may not start with a
// separator nor hold "..".
// A name may appear once per request, and the answer is capped in bytes: the launcher never
// asks for more than its batch limit plus one file below its single-request threshold, so a
// request beyond that is not the launcher's. A name is at most 4,096 bytes, and an answer
// echoes at most its first 200.
// Works with allow_url_fopen off (a common hardening): the list is read from a temporary file.

const MAX_FIELD_BYTES = 1 << 20;  // the compressed list
const MAX_LIST_BYTES = 8 << 20;   // the list once decompressed
const MAX_NAMES = 200000;
const MAX_TOTAL_BYTES = 64 << 20; // the answer; the launcher's largest batch is under 28 MiB
const MAX_NAME_BYTES = 4096;
const MAX_ECHO_BYTES = 200;

// A name as an answer echoes it: its first bytes only, cut before a whole character.
function shown(string $name): string
{
    if (strlen($name) <= MAX_ECHO_BYTES) {
        return $name;
    }
    $cut = MAX_ECHO_BYTES;
    while ($cut > 0 && (ord($name[$cut]) & 0xC0) === 0x80) {
        $cut--;
    }
    return substr($name, 0, $cut) . '...';
}

// The compressed list opened for bzread. From a temporary file (removed at once; the open file
// stays readable): bzopen takes a path or a read-only stream, never php://temp or
// php://memory, and a data:// source needs allow_url_fopen. The bzip2.decompress stream filter
// is no way out: it expands a whole piece of input at once, so a list of 785 bytes becomes
// 1 GiB in memory before the first read returns.
function openList(string $compressed)
{
    foreach ([ini_get('upload_tmp_dir'), sys_get_temp_dir()] as $directory) {
        if (!is_string($directory) || $directory === '') {
            continue;
        }
        $spool = @tempnam($directory, 'moravel-list-');
        if ($spool === false) {
            continue;
        }
        $written = @file_put_contents($spool, $compressed);
        $bz = $written === strlen($compressed) ? @bzopen($spool, 'r') : false;
        @unlink($spool);
        if ($bz !== false) {
            return $bz;
        }
    }
    // No temporary directory this script may use (open_basedir): the list from memory.
    if (ini_get('allow_url_fopen')) {
        $source = @fopen('data://application/octet-stream;base64,' . base64_encode($compressed), 'rb');
        return $source === false ? false : @bzopen($source, 'r');
    }
    refuse(500, 'The server has no temporary directory for the list (upload_tmp_dir)');
}

function refuse(int $status, string $text): void
{
    http_response_code($status);
    header('Content-Type: text/plain; charset=utf-8');
    header('Content-Length: ' . strlen($text));
    echo $text;
    exit;
}

// Every answer is what its Content-Type says; a text is never sniffed into a page.
header('X-Content-Type-Options: nosniff');

if (($_SERVER['REQUEST_METHOD'] ?? '') !== 'POST') {
    header('Allow: POST');
    refuse(405, 'Only POST requests are answered here');
}
if (!isset($_POST['files']) || !is_string($_POST['files']) || $_POST['files'] === '') {
    refuse(400, 'Missing field: files');
}
$compressed = $_POST['files'];
if (strlen($compressed) > MAX_FIELD_BYTES) {
    refuse(413, 'The list is too long');
}

// Decompressed piece by piece (bzread asks libbz2 for a bounded amount each time), counting
// bytes and names as they come: a bomb or an endless list is refused at the cap, before the
// memory or the time it would take is spent.
if (!function_exists('bzopen')) {
    refuse(500, 'bzip2 support is missing on the server');
}
$bz = openList($compressed);
if ($bz === false) {
    refuse(400, 'The list is not bzip2 data');
}
$list = '';
$separators = 0;
while (true) {
    $piece = @bzread($bz, 65536);
    if ($piece === false || bzerrno($bz) < 0) {
        refuse(400, 'The list is not bzip2 data');
    }
    if ($piece === '') {
        break;
    }
    $separators += substr_count($piece, '*');
    if ($separators + 1 > MAX_NAMES) {
        refuse(413, 'Too many files');
    }
    if (strlen($list) + strlen($piece) > MAX_LIST_BYTES) {
        refuse(413, 'The list is too long');
    }
    $list .= $piece;
}
bzclose($bz);
if ($list === '') {
    refuse(400, 'The list is not bzip2 data');
}

// The served directory as it is now, resolved for each request: the web root is a link that
// the publisher switches to each new release.
clearstatcache(true);
$base = realpath(dirname($_SERVER['SCRIPT_FILENAME'] ?? __FILE__));
if ($base === false) {
    $base = realpath(__DIR__);
}
$names = explode('*', $list); // at most MAX_NAMES, counted above

$files = [];
$seen = [];
$total = 0;
foreach ($names as $name) {
    if (strlen($name) > MAX_NAME_BYTES) {
        refuse(400, 'Refused, a name longer than ' . MAX_NAME_BYTES . ' bytes: ' . shown($name));
    }
    if ($name === '' || strpos($name, "\0") !== false || strpos($name, ':') !== false
        || $name[0] === '/' || $name[0] === '\\' || substr($name, -4) !== '.bz2') {
        refuse(400, 'Refused: ' . shown($name));
    }
    $parts = [];
    foreach (explode('/', str_replace('\\', '/', $name)) as $part) {
        if ($part === '..') {
            refuse(400, 'Refused: ' . shown($name));
        }
        if ($part !== '.' && $part !== '') {
            $parts[] = $part;
        }
    }
    $relative = implode('/', $parts);
    if (isset($seen[$relative])) {
        refuse(400, 'Named twice: ' . shown($name));
    }
    $seen[$relative] = true;
    $full = $base . '/' . $relative;
    if (!is_file($full)) {
        $files[] = [null, $name];
        break; // the answer stops at the first missing file
    }
    $real = realpath($full);
    if ($real === false || strncmp($real, $base . '/', strlen($base) + 1) !== 0) {
        refuse(400, 'Refused: ' . shown($name)); // a link that leads outside
    }
    $total += filesize($real);
    if ($total > MAX_TOTAL_BYTES) {
        refuse(413, 'The files asked for are too large for one request');
    }
    $files[] = [$real, $name];
}

$complete = end($files)[0] !== null;
header('Content-Type: application/octet-stream');
if ($complete) {
    $length = 0;
    foreach ($files as [$path]) {
        $length += filesize($path);
    }
    header('Content-Length: ' . $length);
}
foreach ($files as [$path, $name]) {
    if ($path === null) {
        echo 'Missing ' . shown(substr($name, 0, -4)) . '.bz2';
        break;
    }
    readfile($path);
}
