# Quillmar Resolve Spot: places the sounds Quillmar sends on DaVinci Resolve's timeline.
#
# Run it once per Resolve launch from Workspace > Scripts > Utility > Quillmar_ResolveSpot;
# it keeps serving until Resolve quits. Quillmar also starts it as a process of its own
# when it looks for Resolve; then it reaches Resolve through DaVinciResolveScript and stops
# by itself once Resolve has been gone for a while.
#
# Requests arrive as signed files in ~/.quillmar/resolve_spot; only requests signed with
# the token Quillmar wrote to ".session" are carried out, and every answer is signed back.
# Before every request the folder and the token file are checked (this user's, 0700 and
# 0600, no link): in a folder another user can write into, the token may be theirs.
import builtins
import hashlib
import hmac
import json
import math
import os
import stat
import sys
import time

TITLE = "Quillmar Resolve Spot"
POLL_SECONDS = 0.08
RESOLVE_UNAVAILABLE_GRACE_SECONDS = 15.0
RUNNING_FLAG = "_quillmar_resolve_spot_running"
LOCK_FILE_NAME = ".companion.lock"
SESSION_FILE_NAME = ".session"
READY_SUFFIX = ".req.ready"
# Where Resolve's Linux install keeps its scripting module, after RESOLVE_SCRIPT_API.
LINUX_SCRIPT_MODULES = "/opt/resolve/Developer/Scripting/Modules"

NO_HOME = "无法定位用户主目录。"
NO_PROJECT = "Resolve 当前没有打开工程或时间线。"
WRONG_PAGE = "请先切换到 Resolve Fairlight 或 Edit 页面。"
NO_FILE = "Resolve 找不到待导入的 WAV 文件。"
BAD_LENGTH = "Quillmar 导入请求缺少有效音频长度。"
NOT_INSERTED = "Resolve 未插入音频。请确认 Fairlight 当前选中了可写音轨。"
NO_TRACK = "Resolve Edit 页面没有可用的 A{track_index} 音频轨，且自动创建失败。"
NOT_IMPORTED = "Resolve 未能将 WAV 导入 Media Pool。请检查文件权限。"
NOT_APPENDED = "Resolve Edit 页面未能写入 A{track_index} 音频轨。请确认时间线可编辑。"
FAIRLIGHT_DONE = "已导入 DaVinci Resolve 时间线。"
EDIT_DONE = "已导入 DaVinci Resolve Edit 时间线 A{track_index}。"
UNKNOWN_REQUEST = "未知 Quillmar Resolve 请求。"
# The refusals of an exchange folder or token file that cannot be trusted (Quillmar's own).
FOLDER_IS_LINK = "交换目录 {} 是一个链接，已拒绝使用"
FOLDER_NOT_FOLDER = "交换目录 {} 不是文件夹，已拒绝使用"
FOLDER_OTHER_OWNER = "交换目录 {} 属于另一个用户（uid {}），已拒绝使用"
FOLDER_OPEN = "交换目录 {} 的权限为 {}，其他用户也能改动其中的文件；应为 0700，已拒绝使用"
FOLDER_UNREADABLE = "无法检查交换目录 {}：{}，已拒绝使用"
TOKEN_IS_LINK = "会话令牌文件 {} 是一个链接，已拒绝使用"
TOKEN_NOT_FILE = "会话令牌文件 {} 不是普通文件，已拒绝使用"
TOKEN_OTHER_OWNER = "会话令牌文件 {} 属于另一个用户（uid {}），已拒绝使用"
TOKEN_OPEN = "会话令牌文件 {} 的权限为 {}，其他用户也能读取；应为 0600，已拒绝使用"
TOKEN_UNREADABLE = "无法检查会话令牌文件 {}：{}，已拒绝使用"
API_MISSING = "Resolve API {method_name} 不可用"
API_FAILED = "Resolve API {method_name} 调用失败：{error}"


def say(text):
    print("[{}] {}".format(TITLE, text), flush=True)


# --- The exchange folder, the lock and the token ---


def home_dir():
    for name in ("HOME", "USERPROFILE"):
        value = os.environ.get(name)
        if value:
            return value
    return None


def exchange_dir():
    home = home_dir()
    if home is None:
        raise RuntimeError(NO_HOME)
    folder = os.path.join(home, ".quillmar", "resolve_spot")
    os.makedirs(os.path.dirname(folder), exist_ok=True)
    try:
        os.mkdir(folder, 0o700)
    except FileExistsError:
        # One that is there is checked before every request, never loosened or tightened.
        return folder
    # Made here: exactly 0700, whatever the umask left.
    os.chmod(folder, 0o700)
    return folder


def acquire_lock(folder):
    """The open lock file while this process holds its exclusive lock; None when another does."""
    path = os.path.join(folder, LOCK_FILE_NAME)
    fd = os.open(path, os.O_RDWR | os.O_APPEND | os.O_CREAT | getattr(os, "O_BINARY", 0), 0o600)
    handle = os.fdopen(fd, "a+b")
    try:
        os.chmod(path, 0o600)
    except OSError:
        pass
    try:
        if os.name == "nt":
            import msvcrt

            if os.fstat(handle.fileno()).st_size == 0:
                handle.write(b"0")
                handle.flush()
            handle.seek(0)
            msvcrt.locking(handle.fileno(), msvcrt.LK_NBLCK, 1)
        else:
            import fcntl

            fcntl.flock(handle.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        handle.close()
        return None
    return handle


def release_lock(handle):
    if handle is None:
        return
    try:
        if os.name == "nt":
            import msvcrt

            handle.seek(0)
            msvcrt.locking(handle.fileno(), msvcrt.LK_UNLCK, 1)
        else:
            import fcntl

            fcntl.flock(handle.fileno(), fcntl.LOCK_UN)
    except OSError:
        pass
    handle.close()


def _private_refusal(path, status, kind, texts):
    """Why the entry (lstat'ed or fstat'ed) may not be trusted, or None: it must be of `kind`,
    this user's and closed to everyone else."""
    is_link, wrong_kind, other_owner, too_open = texts
    if stat.S_ISLNK(status.st_mode):
        return is_link.format(path)
    if not kind(status.st_mode):
        return wrong_kind.format(path)
    if status.st_uid != os.geteuid():
        return other_owner.format(path, status.st_uid)
    if status.st_mode & 0o077:
        return too_open.format(path, "{:04o}".format(stat.S_IMODE(status.st_mode)))
    return None


_FOLDER_TEXTS = (FOLDER_IS_LINK, FOLDER_NOT_FOLDER, FOLDER_OTHER_OWNER, FOLDER_OPEN)
_TOKEN_TEXTS = (TOKEN_IS_LINK, TOKEN_NOT_FILE, TOKEN_OTHER_OWNER, TOKEN_OPEN)


def folder_refusal(folder):
    """Why the exchange folder may not be trusted, or None. No such rule on Windows."""
    if os.name == "nt":
        return None
    try:
        status = os.lstat(folder)
    except OSError as error:
        return FOLDER_UNREADABLE.format(folder, error.strerror or error)
    return _private_refusal(folder, status, stat.S_ISDIR, _FOLDER_TEXTS)


class Refused(Exception):
    """The exchange folder or the token file failed its check; the text says why."""


def read_token(folder):
    """The session token in lower case, or None when ".session" holds no valid one; raises
    Refused when the folder or the file may not be trusted. The file is opened without
    following a link and checked through the open descriptor, so the file checked is the
    file read."""
    refusal = folder_refusal(folder)
    if refusal:
        raise Refused(refusal)
    path = os.path.join(folder, SESSION_FILE_NAME)
    try:
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_CLOEXEC", 0))
    except FileNotFoundError:
        return None
    except OSError as error:
        try:
            if stat.S_ISLNK(os.lstat(path).st_mode):
                raise Refused(TOKEN_IS_LINK.format(path))
        except FileNotFoundError:
            return None
        raise Refused(TOKEN_UNREADABLE.format(path, error.strerror or error))
    with os.fdopen(fd, "rb") as handle:
        if os.name != "nt":
            refusal = _private_refusal(path, os.fstat(handle.fileno()), stat.S_ISREG, _TOKEN_TEXTS)
            if refusal:
                raise Refused(refusal)
        try:
            text = handle.read(4096).decode("utf-8").strip()
        except (OSError, UnicodeDecodeError):
            return None
    if len(text) != 64 or any(c not in "0123456789abcdefABCDEF" for c in text):
        return None
    return text.lower()


# --- Signatures ---


def _integral_text(number):
    if math.isfinite(number) and number == int(number):
        return str(int(number))
    return None


def canonical_number(value):
    """A number as the signed texts write it; both sides must produce the same digits."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        integral = _integral_text(value)
        return integral if integral is not None else format(value, ".15g")
    text = str(value).strip()
    if text == "":
        return ""
    try:
        return str(int(text))
    except ValueError:
        pass
    try:
        integral = _integral_text(float(text))
    except (ValueError, OverflowError):
        integral = None
    return integral if integral is not None else text


def _plain_text(value):
    return "" if value is None else str(value)


def canonical_request(request):
    parts = [
        "v1",
        "req",
        _plain_text(request.get("type")),
        _plain_text(request.get("nonce")),
        "file=" + _plain_text(request.get("file")),
        "total_frames=" + canonical_number(request.get("total_frames")),
        "sample_rate=" + canonical_number(request.get("sample_rate")),
        "track_index=" + canonical_number(request.get("track_index")),
    ]
    return "|".join(parts)


def canonical_response(nonce, ok, error):
    return "|".join(["v1", "res", nonce, "ok" if ok else "err", _plain_text(error)])


def sign(token, text):
    return hmac.new(token.encode("utf-8"), text.encode("utf-8"), hashlib.sha256).hexdigest()


def request_verified(request, token):
    nonce = request.get("nonce")
    auth = request.get("auth")
    if not nonce or not isinstance(auth, str) or not auth.strip() or token is None:
        return False
    expected = sign(token, canonical_request(request))
    return hmac.compare_digest(expected.encode("utf-8"), auth.strip().encode("utf-8"))


# The nonces of the requests carried out, per token: a copy of a signed request file
# written again is refused, not carried out twice.
_accepted_nonces = {}


def first_use_of_nonce(token, nonce):
    seen = _accepted_nonces.setdefault(token, set())
    if nonce in seen:
        return False
    seen.add(nonce)
    return True


def sign_answer(answer, nonce, token):
    answer["nonce"] = nonce
    answer["auth"] = sign(token, canonical_response(nonce, bool(answer.get("ok")), answer.get("error")))
    return answer


# --- Timecodes ---


def frame_rate(timeline):
    try:
        rate = float(_safe_call(timeline, "GetSetting", "timelineFrameRate"))
    except (TypeError, ValueError):
        return 24.0
    if not math.isfinite(rate) or rate <= 0:
        return 24.0
    return rate


def nominal_rate(rate):
    return max(1, int(round(rate)))


def _drop_per_minute(nominal):
    return {30: 2, 60: 4}.get(nominal, 0)


def timecode_to_frames(timecode, rate):
    """(frame number, drop-frame flag) of an "HH:MM:SS:FF" or "HH:MM:SS;FF" text."""
    text = timecode if isinstance(timecode, str) and timecode else "00:00:00:00"
    drop = ";" in text
    fields = text.replace(";", ":").split(":")
    if len(fields) != 4:
        return 0, drop
    try:
        hours, minutes, seconds, frames = (int(field) for field in fields)
    except ValueError:
        return 0, drop
    nominal = nominal_rate(rate)
    total = (hours * 3600 + minutes * 60 + seconds) * nominal + frames
    dropped = _drop_per_minute(nominal)
    if drop and dropped:
        total_minutes = hours * 60 + minutes
        total -= dropped * (total_minutes - total_minutes // 10)
    return max(0, total), drop


def frames_to_timecode(frame, rate, drop):
    nominal = nominal_rate(rate)
    n = max(0, int(frame))
    dropped = _drop_per_minute(nominal)
    if drop and dropped:
        per_ten_minutes = nominal * 600 - 9 * dropped
        per_minute = nominal * 60 - dropped
        blocks, rest = divmod(n, per_ten_minutes)
        extra = 0 if rest < dropped else min(9, (rest - dropped) // per_minute)
        total_minutes = 10 * blocks + extra
        n += dropped * (total_minutes - total_minutes // 10)
    hours, n = divmod(n, nominal * 3600)
    minutes, n = divmod(n, nominal * 60)
    seconds, frames = divmod(n, nominal)
    return "{:02d}:{:02d}:{:02d}{}{:02d}".format(hours, minutes, seconds, ";" if drop else ":", frames)


def duration_frames(total_frames, sample_rate, rate):
    return max(1, int(round(total_frames / sample_rate * rate)))


# --- Resolve ---


def _safe_call(target, method_name, *args):
    """The call's result; None when the object or method is missing, or the call raises."""
    if target is None:
        return None
    method = getattr(target, method_name, None)
    if not callable(method):
        return None
    try:
        return method(*args)
    except Exception:
        return None


def _guarded_call(target, method_name, *args):
    method = getattr(target, method_name, None) if target is not None else None
    if not callable(method):
        raise RuntimeError(API_MISSING.format(method_name=method_name))
    try:
        return method(*args)
    except Exception as error:
        raise RuntimeError(API_FAILED.format(method_name=method_name, error=error))


def _text(value):
    return value if isinstance(value, str) else ""


def _clip_file_path(clip):
    value = _safe_call(clip, "GetClipProperty", "File Path")
    if isinstance(value, dict):
        value = value.get("File Path")
    return value if isinstance(value, str) else ""


def media_folder(project):
    """The folder of the first media-pool clip with a file, walking the bins breadth-first."""
    try:
        pool = _safe_call(project, "GetMediaPool")
        root = _safe_call(pool, "GetRootFolder")
        pending = [root] if root is not None else []
        while pending:
            folder = pending.pop(0)
            for clip in _safe_call(folder, "GetClipList") or []:
                path = _clip_file_path(clip)
                if path:
                    return os.path.dirname(path)
            pending.extend(_safe_call(folder, "GetSubFolderList") or [])
    except Exception:
        return ""
    return ""


def audio_track_count(timeline):
    count = _safe_call(timeline, "GetTrackCount", "audio")
    if count is None or isinstance(count, bool):
        return None
    try:
        return max(0, int(count))
    except (TypeError, ValueError, OverflowError):
        return None


def session_payload(resolve):
    manager = _safe_call(resolve, "GetProjectManager")
    project = _safe_call(manager, "GetCurrentProject")
    timeline = _safe_call(project, "GetCurrentTimeline")
    return {
        "ok": project is not None and timeline is not None,
        "project_name": _text(_safe_call(project, "GetName")),
        "timeline_name": _text(_safe_call(timeline, "GetName")),
        "page": _text(_safe_call(resolve, "GetCurrentPage")),
        "media_folder": media_folder(project),
        "audio_track_count": audio_track_count(timeline),
    }


def _refused(payload, error):
    answer = dict(payload)
    answer["ok"] = False
    answer["error"] = error
    return answer


def _integer(value):
    if value is None:
        return 0
    if isinstance(value, str):
        text = value.strip()
        try:
            return int(text)
        except ValueError:
            return int(float(text))
    return int(value)


def _move_playhead(timeline, timecode):
    move = getattr(timeline, "SetCurrentTimecode", None)
    if callable(move):
        try:
            move(timecode)
        except Exception:
            pass


def _timeline_start_timecode(timeline):
    if callable(getattr(timeline, "GetStartTimecode", None)):
        text = _text(_safe_call(timeline, "GetStartTimecode"))
        if text:
            return text
    return _text(_safe_call(timeline, "GetSetting", "timelineStartTimecode")) or "00:00:00:00"


def _handle_fairlight_spot(resolve, path, total_frames, sample_rate):
    project = _safe_call(_safe_call(resolve, "GetProjectManager"), "GetCurrentProject")
    timeline = _safe_call(project, "GetCurrentTimeline")
    start = _text(_safe_call(timeline, "GetCurrentTimecode")) or "00:00:00:00"
    rate = frame_rate(timeline)
    start_frame, drop = timecode_to_frames(start, rate)
    if not project.InsertAudioToCurrentTrackAtPlayhead(path, 0, total_frames):
        return _refused(session_payload(resolve), NOT_INSERTED)
    end = frames_to_timecode(start_frame + duration_frames(total_frames, sample_rate, rate), rate, drop)
    _move_playhead(timeline, end)
    answer = session_payload(resolve)
    answer.update({"ok": True, "message": FAIRLIGHT_DONE, "start_timecode": start, "end_timecode": end})
    return answer


def _ensure_audio_tracks(timeline, track_index):
    count = audio_track_count(timeline) or 0
    while count < track_index:
        try:
            added = timeline.AddTrack("audio", "stereo")
        except Exception:
            added = False
        if not added:
            return False
        count += 1
    return True


def _handle_edit_spot(resolve, path, total_frames, sample_rate, track_index):
    manager = _guarded_call(resolve, "GetProjectManager")
    project = _guarded_call(manager, "GetCurrentProject")
    timeline = _guarded_call(project, "GetCurrentTimeline")
    rate = frame_rate(timeline)
    start = _text(_safe_call(timeline, "GetCurrentTimecode")) or "00:00:00:00"
    current_frame, drop = timecode_to_frames(start, rate)
    timeline_start, _ = timecode_to_frames(_timeline_start_timecode(timeline), rate)
    try:
        first_frame = int(_safe_call(timeline, "GetStartFrame") or 0)
    except (TypeError, ValueError, OverflowError):
        first_frame = 0
    record_frame = first_frame + max(0, current_frame - timeline_start)
    if not _ensure_audio_tracks(timeline, track_index):
        return _refused(session_payload(resolve), NO_TRACK.format(track_index=track_index))
    pool = _guarded_call(project, "GetMediaPool")
    items = pool.ImportMedia([path])
    if not items:
        return _refused(session_payload(resolve), NOT_IMPORTED)
    clip = {"mediaPoolItem": items[0], "mediaType": 2, "trackIndex": track_index, "recordFrame": record_frame}
    if not pool.AppendToTimeline([clip]):
        return _refused(session_payload(resolve), NOT_APPENDED.format(track_index=track_index))
    end = frames_to_timecode(record_frame + duration_frames(total_frames, sample_rate, rate), rate, drop)
    _move_playhead(timeline, end)
    answer = session_payload(resolve)
    answer.update({
        "ok": True,
        "message": EDIT_DONE.format(track_index=track_index),
        "start_timecode": start,
        "end_timecode": end,
    })
    return answer


def _handle_spot(resolve, request):
    payload = session_payload(resolve)
    if not payload["ok"]:
        return _refused(payload, NO_PROJECT)
    page = payload["page"]
    if page not in ("fairlight", "edit"):
        return _refused(payload, WRONG_PAGE)
    path = _plain_text(request.get("file")).strip()
    if not path or not os.path.isfile(path):
        return _refused(payload, NO_FILE)
    try:
        total_frames = max(1, _integer(request.get("total_frames")))
        sample_rate = max(1, _integer(request.get("sample_rate")))
        track_index = max(1, _integer(request.get("track_index")))
    except (TypeError, ValueError, OverflowError):
        return _refused(payload, BAD_LENGTH)
    if page == "edit":
        return _handle_edit_spot(resolve, path, total_frames, sample_rate, track_index)
    return _handle_fairlight_spot(resolve, path, total_frames, sample_rate)


# --- Serving the exchange folder ---


def answer_request(folder, request_path, resolve):
    """The answer to one request file, signed when it can be."""
    try:
        try:
            token = read_token(folder)
        except Refused as refusal:
            # Nothing is signed with a token that may be another user's.
            return {"ok": False, "error": str(refusal)}
        with open(request_path, "r", encoding="utf-8") as handle:
            request = json.load(handle)
        if not isinstance(request, dict):
            raise ValueError("request is not a JSON object")
        if not request_verified(request, token):
            answer = {"ok": False, "error": "{} 请求签名无效。".format(TITLE)}
        elif not first_use_of_nonce(token, _plain_text(request.get("nonce"))):
            answer = {"ok": False, "error": "{} 请求已被处理过，拒绝重放。".format(TITLE)}
        elif request.get("type") == "ping":
            answer = session_payload(resolve)
        elif request.get("type") == "spot":
            answer = _handle_spot(resolve, request)
        else:
            answer = {"ok": False, "error": UNKNOWN_REQUEST}
        nonce = request.get("nonce")
        if token is not None and nonce:
            sign_answer(answer, _plain_text(nonce), token)
        return answer
    except Exception as error:
        return {"ok": False, "error": "{} 处理失败：{}".format(TITLE, error)}


def write_answer(path, answer):
    data = (json.dumps(answer, ensure_ascii=False) + "\n").encode("utf-8")
    folder, name = os.path.split(path)
    temporary = os.path.join(folder, ".{}.{}.{}.tmp".format(name, os.getpid(), os.urandom(16).hex()))
    try:
        fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0), 0o600)
        with os.fdopen(fd, "wb") as handle:
            handle.write(data)
            handle.flush()
            os.fsync(handle.fileno())
        os.replace(temporary, path)
        try:
            os.chmod(path, 0o600)
        except OSError:
            pass
    finally:
        if os.path.exists(temporary):
            try:
                os.remove(temporary)
            except OSError:
                pass


def _remove(path):
    try:
        os.remove(path)
    except OSError:
        pass


def serve_ready_file(folder, ready_name, resolve):
    request_id = ready_name[: -len(READY_SUFFIX)]
    ready_path = os.path.join(folder, ready_name)
    request_path = os.path.join(folder, request_id + ".req.json")
    if not os.path.isfile(request_path):
        _remove(ready_path)
        return
    try:
        read_token(folder)
    except Refused as refusal:
        # Nothing of the request is read or carried out, and nothing is written into a
        # folder that may be another user's: the request goes, and the output says why.
        say(refusal)
        _remove(request_path)
        _remove(ready_path)
        return
    answer = answer_request(folder, request_path, resolve)
    _remove(request_path)
    _remove(ready_path)
    write_answer(os.path.join(folder, request_id + ".res.json"), answer)


def serve_pending(folder, resolve):
    try:
        names = sorted(name for name in os.listdir(folder) if name.endswith(READY_SUFFIX))
    except OSError:
        return
    for name in names:
        try:
            serve_ready_file(folder, name, resolve)
        except Exception as error:
            say("请求 {} 未能完成：{}".format(name, error))


def scripting_module_lookup():
    """Looks Resolve up through DaVinciResolveScript, importing it on first success."""
    state = {"module": None}

    def lookup():
        if state["module"] is None:
            state["module"] = _import_scripting_module()
            if state["module"] is None:
                return None
        try:
            return state["module"].scriptapp("Resolve")
        except Exception:
            return None

    return lookup


def _import_scripting_module():
    try:
        import DaVinciResolveScript

        return DaVinciResolveScript
    except Exception:
        pass
    api = os.environ.get("RESOLVE_SCRIPT_API")
    candidates = [api, os.path.join(api, "Modules")] if api else []
    candidates.append(LINUX_SCRIPT_MODULES)
    for folder in candidates:
        if os.path.isfile(os.path.join(folder, "DaVinciResolveScript.py")) and folder not in sys.path:
            sys.path.append(folder)
    try:
        import DaVinciResolveScript

        return DaVinciResolveScript
    except Exception:
        return None


def _worker(folder, lookup, clock=time.monotonic, sleep=time.sleep):
    unavailable_since = None
    while True:
        resolve = lookup()
        if resolve is None:
            now = clock()
            if unavailable_since is None:
                unavailable_since = now
            if now - unavailable_since >= RESOLVE_UNAVAILABLE_GRACE_SECONDS:
                say("Resolve is unavailable; companion stopped")
                return
        else:
            unavailable_since = None
        serve_pending(folder, resolve)
        sleep(POLL_SECONDS)


def run(lookup, clock=time.monotonic, sleep=time.sleep):
    """Serves the exchange folder until Resolve goes away; 0 when it served, 1 otherwise."""
    if getattr(builtins, RUNNING_FLAG, False):
        say("companion is already running")
        return 1
    setattr(builtins, RUNNING_FLAG, True)
    lock = None
    try:
        try:
            folder = exchange_dir()
        except (RuntimeError, OSError) as error:
            say(error)
            return 1
        lock = acquire_lock(folder)
        if lock is None:
            say("companion is already running")
            return 1
        say("companion started")
        _worker(folder, lookup, clock, sleep)
        return 0
    finally:
        release_lock(lock)
        setattr(builtins, RUNNING_FLAG, False)


def _main():
    # Inside Resolve's own interpreter the Resolve object is predefined as `resolve`.
    predefined = globals().get("resolve")
    if predefined is not None:
        return run(lambda: predefined)
    return run(scripting_module_lookup())


if __name__ == "__main__" or "resolve" in globals():
    _exit_code = _main()
    if __name__ == "__main__" and "resolve" not in globals():
        sys.exit(_exit_code)
