# Quillmar reference transcription, passed to Python with -c:
#   argv[1] audio file, argv[2] SenseVoiceSmall model folder, argv[3] device ("cpu" or
#   "mps"), argv[4] a temporary folder (not used).
# Prints one line, {"text": ...}; any failure ends with a traceback and a non-zero status.
# Only a local model folder is used: nothing is fetched from a model hub.
import json
import os
import sys

if not os.path.isdir(sys.argv[2]):
    raise RuntimeError("尚未找到 SenseVoiceSmall。")
from funasr import AutoModel

model = AutoModel(model=sys.argv[2], disable_update=True, log_level="ERROR", device=sys.argv[3])
result = model.generate(input=sys.argv[1], language="auto", use_itn=True)
text = str(result[0].get("text", "") or "") if result else ""
sys.stdout.write(json.dumps({"text": text.rsplit("|>", 1)[-1].strip()}, ensure_ascii=False) + "\n")
sys.stdout.flush()
