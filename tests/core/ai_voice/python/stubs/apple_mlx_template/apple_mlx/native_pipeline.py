"""Stand-in for the pipeline that ships inside an IndexTTS2 model folder."""
import os

from stub_record import record


class AppleSiliconPipeline:
    def __init__(self, model_dir, progress_callback=None, allow_torch_fallback=True):
        record("pipeline.init", model_dir=str(model_dir), allow_torch_fallback=allow_torch_fallback,
               module_file=__file__, hf_hub_offline=os.environ.get("HF_HUB_OFFLINE"),
               transformers_offline=os.environ.get("TRANSFORMERS_OFFLINE"))
        self.progress_callback = progress_callback
        for value in (0.5, 1.5):
            progress_callback(value, "loading")

    def synthesize(self, reference, text, output_path, **kwargs):
        record("pipeline.synthesize", reference=reference, text=text, output_path=output_path, **kwargs)
        self.progress_callback(-0.5, None)
        target = os.environ.get("STUB_PIPELINE_OUTPUT") or output_path
        if target != "<none>":
            with open(target, "wb") as out:
                out.write(b"RIFF-stub")
        return target
