"""The resources of the built quelmar.exe, read back with pefile."""
import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree

import pefile

EXE = None
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class Resources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXE)
        cls.entries = {}
        for kind in cls.pe.DIRECTORY_ENTRY_RESOURCE.entries:
            for item in kind.directory.entries:
                for language in item.directory.entries:
                    data = cls.pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size)
                    cls.entries[(kind.id, item.id, language.id)] = data

    def test_64_bit_graphical_program(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])

    def test_every_resource_is_language_1033(self):
        self.assertEqual({language for (_, _, language) in self.entries}, {1033})
        self.assertEqual({(kind, item) for (kind, item, _) in self.entries if kind != RT_ICON},
                         {(RT_VERSION, 1), (RT_GROUP_ICON, 32512), (RT_MANIFEST, 1)})

    def test_version_resource(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x00000002, 0x00020000))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (0x00000002, 0x00020000))
        self.assertEqual((fixed.FileFlagsMask, fixed.FileFlags, fixed.FileOS, fixed.FileType, fixed.FileSubtype),
                         (0x3F, 0, 0x40004, 1, 0))
        tables, translations = [], []
        for info in self.pe.FileInfo[0]:
            if info.Key == b"StringFileInfo":
                tables += [(table.LangID, list(table.entries.items())) for table in info.StringTable]
            if info.Key == b"VarFileInfo":
                translations += [var.entry for var in info.Var]
        self.assertEqual(tables, [(b"000004b0", [(b"CompanyName", b"Quelmar"), (b"FileDescription", b"Quelmar"),
                                                 (b"FileVersion", b"0.2.2"), (b"ProductName", b"Quelmar"),
                                                 (b"ProductVersion", b"0.2.2")])])
        self.assertEqual(translations, [{b"Translation": "0x0000 0x04b0"}])

    def test_icon_group_32512_holds_six_rgba_png_images(self):
        group = self.entries[(RT_GROUP_ICON, 32512, 1033)]
        reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((reserved, kind, count), (0, 1, 6))
        sizes = []
        for index in range(count):
            width, height, colours, _, planes, bits, size, image_id = struct.unpack_from("<BBBBHHIH", group,
                                                                                      6 + 14 * index)
            self.assertEqual((colours, bits), (0, 32))
            image = self.entries[(RT_ICON, image_id, 1033)]
            self.assertEqual(len(image), size)
            self.assertTrue(image.startswith(PNG_SIGNATURE), f"image {image_id} is not a PNG")
            png_width, png_height, depth, colour_type = struct.unpack_from(">IIBB", image, 16)
            self.assertEqual((depth, colour_type), (8, 6), "8-bit RGBA")
            self.assertEqual(png_width, png_height)
            self.assertEqual((width or 256, height or 256), (png_width, png_height))
            sizes.append(png_width)
        self.assertEqual(sizes, [16, 24, 32, 48, 64, 256])

    def test_manifest_names_only_common_controls_6(self):
        manifest = ElementTree.fromstring(self.entries[(RT_MANIFEST, 1, 1033)])
        ns = "{urn:schemas-microsoft-com:asm.v1}"
        self.assertEqual([child.tag for child in manifest], [ns + "dependency"])
        identities = manifest.findall(f"{ns}dependency/{ns}dependentAssembly/{ns}assemblyIdentity")
        self.assertEqual([identity.attrib for identity in identities], [{
            "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
            "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"}])
        self.assertEqual(len(list(manifest.iter())), 4, "nothing else in the manifest")


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main()
