"""A scripted DaVinci Resolve for the companion's tests.

scriptapp("Resolve") builds the Resolve object from the JSON state file named by
QUILLMAR_FAKE_RESOLVE_STATE, read anew on every call and whenever the Resolve object is
asked for its page or its project manager, so a test changes Resolve between requests by
rewriting the file. What the companion does to Resolve (tracks added, clips
appended or inserted, the playhead moved) is written back to the same file, with every
such call listed under "calls". Tests in Python hand a state dict to FakeResolve directly.

State keys (all optional): "available" (false: scriptapp gives None), "page", "project"
(null: none open) with "name", "timeline" (null: none open) and "media_pool"; a timeline
has "name", "frame_rate", "start_timecode", "start_frame", "current_timecode",
"audio_tracks"; a media-pool folder has "clips" (each a dict of clip properties) and
"subfolders". "results" maps a method name to the value it returns instead of success,
"raise" lists methods that raise, "missing" lists methods that do not exist.
"""
import json
import os


class _Scripted:
    def __init__(self, root, save):
        self._root = root
        self._save = save

    def __getattribute__(self, name):
        if not name.startswith("_"):
            root = object.__getattribute__(self, "_root")
            if name in root.get("missing", []):
                raise AttributeError(name)
            if name in root.get("raise", []):
                def failing(*args):
                    raise RuntimeError("scripted failure of " + name)
                return failing
        return object.__getattribute__(self, name)

    def _record(self, name, *args):
        self._root.setdefault("calls", []).append({"call": name, "args": list(args)})
        self._save()

    def _result(self, name, success):
        results = self._root.get("results", {})
        return results[name] if name in results else success


class FakeClip(_Scripted):
    def __init__(self, root, save, properties):
        super().__init__(root, save)
        self._properties = properties

    def GetClipProperty(self, name=None):
        if name is None:
            return dict(self._properties)
        return self._properties.get(name, "")

    def GetName(self):
        return self._properties.get("Clip Name", "")


class FakeFolder(_Scripted):
    def __init__(self, root, save, folder):
        super().__init__(root, save)
        self._folder = folder

    def GetClipList(self):
        return [FakeClip(self._root, self._save, clip) for clip in self._folder.get("clips", [])]

    def GetSubFolderList(self):
        return [FakeFolder(self._root, self._save, sub) for sub in self._folder.get("subfolders", [])]


class FakeMediaPool(_Scripted):
    def __init__(self, root, save, pool):
        super().__init__(root, save)
        self._pool = pool

    def GetRootFolder(self):
        return FakeFolder(self._root, self._save, self._pool)

    def ImportMedia(self, paths):
        self._record("ImportMedia", paths)
        result = self._result("ImportMedia", None)
        if result is not None:
            return result
        return [FakeClip(self._root, self._save, {"File Path": path, "Clip Name": os.path.basename(path)})
                for path in paths]

    def AppendToTimeline(self, clips):
        described = []
        for clip in clips:
            entry = dict(clip)
            item = entry.pop("mediaPoolItem", None)
            entry["media"] = item.GetClipProperty("File Path") if item is not None else None
            described.append(entry)
        self._record("AppendToTimeline", described)
        return self._result("AppendToTimeline", [object() for _ in clips])


class FakeTimeline(_Scripted):
    def __init__(self, root, save, timeline):
        super().__init__(root, save)
        self._timeline = timeline

    def GetName(self):
        return self._timeline.get("name", "")

    def GetSetting(self, name=None):
        settings = {
            "timelineFrameRate": self._timeline.get("frame_rate", "24"),
            "timelineStartTimecode": self._timeline.get("start_timecode", "00:00:00:00"),
        }
        return settings if name is None else settings.get(name, "")

    def GetStartFrame(self):
        return self._timeline.get("start_frame", 0)

    def GetStartTimecode(self):
        return self._timeline.get("start_timecode", "00:00:00:00")

    def GetCurrentTimecode(self):
        return self._timeline.get("current_timecode", "00:00:00:00")

    def SetCurrentTimecode(self, timecode):
        self._timeline["current_timecode"] = timecode
        self._record("SetCurrentTimecode", timecode)
        return True

    def GetTrackCount(self, kind):
        return self._timeline.get("audio_tracks", 0) if kind == "audio" else 1

    def AddTrack(self, kind, sub_type=None):
        success = self._result("AddTrack", True)
        if success and kind == "audio":
            self._timeline["audio_tracks"] = self._timeline.get("audio_tracks", 0) + 1
        self._record("AddTrack", kind, sub_type)
        return success


class FakeProject(_Scripted):
    def __init__(self, root, save, project):
        super().__init__(root, save)
        self._project = project

    def GetName(self):
        return self._project.get("name", "")

    def GetCurrentTimeline(self):
        timeline = self._project.get("timeline")
        return None if timeline is None else FakeTimeline(self._root, self._save, timeline)

    def GetMediaPool(self):
        return FakeMediaPool(self._root, self._save, self._project.setdefault("media_pool", {}))

    def InsertAudioToCurrentTrackAtPlayhead(self, path, start_offset, duration):
        self._record("InsertAudioToCurrentTrackAtPlayhead", path, start_offset, duration)
        return self._result("InsertAudioToCurrentTrackAtPlayhead", True)


class FakeProjectManager(_Scripted):
    def GetCurrentProject(self):
        project = self._root.get("project")
        return None if project is None else FakeProject(self._root, self._save, project)


class FakeResolve(_Scripted):
    def __init__(self, root, save=None, load=None):
        super().__init__(root, save or (lambda: None))
        self._load = load

    def _fresh(self):
        # A running Resolve is live: a state written after the companion looked Resolve up
        # (between its passes) is what the next request meets, as a page switched by the
        # user would be.
        if self._load is not None:
            state = self._load()
            if state is not None:
                self._root.clear()
                self._root.update(state)

    def GetProjectManager(self):
        self._fresh()
        return FakeProjectManager(self._root, self._save)

    def GetCurrentPage(self):
        self._fresh()
        return self._root.get("page", "edit")


def _state_path():
    return os.environ.get("QUILLMAR_FAKE_RESOLVE_STATE", "")


def scriptapp(name):
    if name != "Resolve":
        return None
    path = _state_path()

    def load():
        try:
            with open(path, "r", encoding="utf-8") as handle:
                return json.load(handle)
        except (OSError, ValueError):
            return None

    root = load()
    if root is None or not root.get("available", True):
        return None

    def save():
        temporary = path + ".fake.tmp"
        with open(temporary, "w", encoding="utf-8") as handle:
            json.dump(root, handle, ensure_ascii=False)
        os.replace(temporary, path)

    return FakeResolve(root, save, load)
