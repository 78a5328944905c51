// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * D3cold support for the discrete graphics slot.
 *
 * The driver fills the buffers at their declarations with what the device scan
 * saved, so the platform's power code can restore the bridges and the device after
 * power returns: M236 device information (D3cold config, root port device/function,
 * bus, subsystem IDs of functions 0 and 1), M350 the root port's registers, M351 and
 * M352 the bridges', M353 the device's. M500 tells whether the D3cold PCD is set.
 */
DefinitionBlock ("", "SSDT", 2, "DFEATR", "KTBD3CLD", 0x00001000)
{
    External (\_SB.PCI0.PB2_, DeviceObj)

    Scope (\_SB.PCI0.PB2_)
    {
        Name (M500, Zero)
        Name (M236, Buffer ()
        {
            0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
        })
        Name (M350, Buffer ()
        {
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
        })
        Name (M351, Buffer ()
        {
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
        })
        Name (M352, Buffer ()
        {
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
        })
        Name (M353, Buffer ()
        {
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
        })

        // The saved state the platform's power code restores, by kind.
        Method (D3SV, 1, Serialized)
        {
            If (LEqual (Arg0, Zero))
            {
                Return (M236)
            }

            If (LEqual (Arg0, One))
            {
                Return (M350)
            }

            If (LEqual (Arg0, 0x02))
            {
                Return (M351)
            }

            If (LEqual (Arg0, 0x03))
            {
                Return (M352)
            }

            Return (M353)
        }

        Method (D3EN, 0, NotSerialized)
        {
            If (M500)
            {
                Return (One)
            }
            Else
            {
                Return (Zero)
            }
        }

        Method (D3NT, 0, NotSerialized)
        {
            Notify (\_SB.PCI0.PB2_, Zero)
        }
    }
}
