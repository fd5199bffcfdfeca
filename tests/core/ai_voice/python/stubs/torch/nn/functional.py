from stub_record import flag, record


def _modern(query, key, value, *args, enable_gqa=False, **kwargs):
    record("sdpa", query=list(query.shape), key=list(key.shape), enable_gqa=enable_gqa)
    return query


def _old(query, key, value, *args, **kwargs):
    if "enable_gqa" in kwargs:
        raise TypeError("scaled_dot_product_attention() got an unexpected keyword argument 'enable_gqa'")
    record("sdpa", query=list(query.shape), key=list(key.shape), value=list(value.shape))
    return query


scaled_dot_product_attention = _old if flag("STUB_TORCH_OLD_SDPA") else _modern
