from stub_record import record


def write(path, audio, sample_rate, format="wav"):
    record("mlx_audio.write", path=path, samples=int(audio.shape[0]), sample_rate=sample_rate, format=format)
    with open(path, "wb") as out:
        out.write(b"RIFF-stub")
