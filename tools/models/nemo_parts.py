"""The parts every tiny NeMo transducer of the tests shares (the layout the recognition library loads):
an identity encoder over 80 features, a decoder whose output is the one-hot of the last token, the
joiner's inputs and outputs, tokens.txt. Needs only Debian's python3-onnx + python3-numpy."""
import os
import numpy as np
import onnx
from onnx import helper, numpy_helper, TensorProto as TP

FEAT, L, PH = 80, 1, 4   # feature dim, pred_rnn_layers, pred_hidden
OPSET = [helper.make_opsetid("", 13)]


def save(out, producer, graph, name, meta=None):
    m = helper.make_model(graph, opset_imports=OPSET, producer_name=producer)
    m.ir_version = 8
    for k, v in (meta or {}).items():
        e = m.metadata_props.add(); e.key, e.value = k, str(v)
    onnx.checker.check_model(m)
    onnx.save(m, os.path.join(out, name))


def write_encoder(out, producer, meta):
    """encoder: audio_signal (B, 80, T), length (B) -> outputs (B, 80, T), encoded_lengths (B)"""
    enc = helper.make_graph(
        [helper.make_node("Identity", ["audio_signal"], ["outputs"]),
         helper.make_node("Identity", ["length"], ["encoded_lengths"])],
        "encoder",
        [helper.make_tensor_value_info("audio_signal", TP.FLOAT, ["B", FEAT, "T"]),
         helper.make_tensor_value_info("length", TP.INT64, ["B"])],
        [helper.make_tensor_value_info("outputs", TP.FLOAT, ["B", FEAT, "T"]),
         helper.make_tensor_value_info("encoded_lengths", TP.INT64, ["B"])])
    save(out, producer, enc, "encoder.onnx", meta)


def write_decoder(out, producer, H):
    """decoder: targets (1,1) int32, target_length (1) int32, states x2 -> (1,H,1), length, states x2"""
    E = numpy_helper.from_array(np.eye(H, dtype=np.float32), "embed")
    dec = helper.make_graph(
        [helper.make_node("Gather", ["embed", "targets"], ["g"], axis=0),
         helper.make_node("Transpose", ["g"], ["decoder_output"], perm=[0, 2, 1]),
         helper.make_node("Identity", ["target_length"], ["decoder_output_length"]),
         helper.make_node("Identity", ["states_in0"], ["states_out0"]),
         helper.make_node("Identity", ["states_in1"], ["states_out1"])],
        "decoder",
        [helper.make_tensor_value_info("targets", TP.INT32, ["B", 1]),
         helper.make_tensor_value_info("target_length", TP.INT32, ["B"]),
         helper.make_tensor_value_info("states_in0", TP.FLOAT, [L, "B", PH]),
         helper.make_tensor_value_info("states_in1", TP.FLOAT, [L, "B", PH])],
        [helper.make_tensor_value_info("decoder_output", TP.FLOAT, ["B", H, 1]),
         helper.make_tensor_value_info("decoder_output_length", TP.INT32, ["B"]),
         helper.make_tensor_value_info("states_out0", TP.FLOAT, [L, "B", PH]),
         helper.make_tensor_value_info("states_out1", TP.FLOAT, [L, "B", PH])],
        initializer=[E])
    save(out, producer, dec, "decoder.onnx")


def write_joiner(out, producer, nodes, init, H, V):
    """joiner: encoder_outputs (1,80,1), decoder_outputs (1,H,1) -> logits (1,1,1,V+1)"""
    join = helper.make_graph(
        nodes, "joiner",
        [helper.make_tensor_value_info("encoder_outputs", TP.FLOAT, [1, FEAT, 1]),
         helper.make_tensor_value_info("decoder_outputs", TP.FLOAT, [1, H, 1])],
        [helper.make_tensor_value_info("logits", TP.FLOAT, [1, 1, 1, V + 1])],
        initializer=init)
    save(out, producer, join, "joiner.onnx")


def write_tokens(out, tokens):
    """tokens.txt: each token with its id, then the blank."""
    with open(os.path.join(out, "tokens.txt"), "w", encoding="utf-8") as f:
        for i, t in enumerate(tokens):
            f.write(f"{t} {i}\n")
        f.write(f"<blk> {len(tokens)}\n")
